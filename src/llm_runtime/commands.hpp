#pragma once
// The page's commands of the local model runtime (none with the app handle).
#include "core/context.hpp"
#include "framework/router.hpp"

namespace dk {

void register_llm_runtime_commands(CommandRouter& router, Context& ctx);

}  // namespace dk
