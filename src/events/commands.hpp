#pragma once
// The news, map and calendar commands of the page.
#include "core/context.hpp"
#include "framework/router.hpp"

namespace dk {

void register_events_commands(CommandRouter& router, Context& ctx);

}  // namespace dk
