#pragma once
// The page's commands of the live trade stream, its bars, the symbol search and the Polygon key probe.
#include "core/context.hpp"
#include "framework/router.hpp"

namespace dk {

void register_live_commands(CommandRouter& router, Context& ctx);

}  // namespace dk
