#pragma once
// The page's commands of the settings subsystem: eight for the settings, six for the journal and series store.
#include "shell/router.hpp"

namespace dk {

void register_config_commands(CommandRouter& router);
void register_store_commands(CommandRouter& router);

inline void register_settings_commands(CommandRouter& router) {
  register_config_commands(router);
  register_store_commands(router);
}

}  // namespace dk
