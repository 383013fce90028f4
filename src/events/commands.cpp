#include "events/commands.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "events/pipeline.hpp"

namespace dk {

void register_events_commands(CommandRouter& router, Context& ctx) {
  Context* c = &ctx;
  router.add(async_command(
      "load_events",
      [c](AppHandle& app, std::optional<std::vector<SymRef>> universe) {
        return load_events(*c, app, universe.value_or(std::vector<SymRef>{}));
      },
      app_handle(), arg<std::optional<std::vector<SymRef>>>("universe")));
}

}  // namespace dk
