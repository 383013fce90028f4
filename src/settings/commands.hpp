#pragma once
// The page's commands of the settings: data keys, model and service addresses, the AI switch.
#include "framework/router.hpp"

namespace dk {

void register_config_commands(CommandRouter& router);

inline void register_settings_commands(CommandRouter& router) { register_config_commands(router); }

}  // namespace dk
