#pragma once
// The page's commands of the journal and series store, and its set-up step (open the database).
#include "core/context.hpp"
#include "framework/router.hpp"
#include "framework/setup_step.hpp"

namespace dk {

void register_store_commands(CommandRouter& router, Context& ctx);

// Opens the store in the application's data folder.
SetupStep store_setup_step(Context& ctx);

}  // namespace dk
