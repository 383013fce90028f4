/*
 * Registers the Rithmic account and ticker functions with the router, adapting their arguments and
 * results to command form.
 */
#include "rithmic_link/commands.hpp"

#include <string>
#include <utility>

#include "framework/app_handle.hpp"
#include "rithmic_link/account.hpp"
#include "rithmic_link/ticker.hpp"

namespace dk {

void register_rithmic_commands(CommandRouter& router, Context& ctx) {
  // The commands hold only a pointer to ctx, so the context must outlive the router's commands.
  Context* c = &ctx;
  using Text = std::string;
  router.add(async_command("rithmic_systems", [c] { return rithmic_systems(*c); }));
  router.add(async_command(
      "rithmic_connect",
      [c](Text user, Text password, Text system) {
        return rithmic_connect(*c, std::move(user), std::move(password), std::move(system));
      },
      arg<Text>("user"), arg<Text>("password"), arg<Text>("system")));
  router.add(command("rithmic_connected", [c] { return rithmic_connected(*c); }));
  router.add(command("rithmic_stop", [c]() -> Result<void> {
    rithmic_stop(*c);
    return {};
  }));
  router.add(command("rithmic_disconnect", [c]() -> Result<void> {
    rithmic_disconnect_all(*c);
    return {};
  }));
  router.add(command(
      "rithmic_start",
      [c](AppHandle& handle, Text symbol) {
        AppHandle* app = &handle;
        // Ticker events go out through the app handle. The lambda keeps only the handle's address,
        // so the handle must outlive the ticker.
        RithmicEmit emit = [app](std::string_view event, std::string payload) { app->emit(event, std::move(payload)); };
        return rithmic_start_ticker(*c, std::move(emit), std::move(symbol));
      },
      app_handle(), arg<Text>("symbol")));
}

}  // namespace dk
