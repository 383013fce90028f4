#pragma once
// The page's commands of the settings (data keys, model and service addresses, the AI switch) and their set-up
// step.
#include "core/context.hpp"
#include "framework/router.hpp"
#include "framework/setup_step.hpp"

namespace dk {

void register_config_commands(CommandRouter& router, Context& ctx);

// Copies the stored data keys into the key slots that are still empty; never fails.
SetupStep data_keys_setup_step(Context& ctx);

inline void register_settings_commands(CommandRouter& router, Context& ctx) { register_config_commands(router, ctx); }

}  // namespace dk
