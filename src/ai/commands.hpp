#pragma once
// The page's commands of the language-model and analysis services (all asynchronous, none with the app handle).
#include "core/context.hpp"
#include "framework/router.hpp"

namespace dk {

void register_ai_commands(CommandRouter& router, Context& ctx);

}  // namespace dk
