#include "app/backend.hpp"
#include "settings/commands.hpp"
#include "settings/oauth_commands.hpp"

namespace dk {

void register_all_commands(CommandRouter& router) {
  register_settings_commands(router);
  register_oauth_commands(router);
}

}  // namespace dk
