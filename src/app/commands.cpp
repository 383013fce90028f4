#include "app/backend.hpp"
#include "settings/commands.hpp"

namespace dk {

void register_all_commands(CommandRouter& router) {
  register_settings_commands(router);
}

}  // namespace dk
