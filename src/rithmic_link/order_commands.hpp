#pragma once
// The Rithmic trading commands as the page calls them: start the order sessions, place, modify and cancel orders,
// place brackets.
#include "core/context.hpp"
#include "framework/router.hpp"

namespace dk {

void register_rithmic_order_commands(CommandRouter& router, Context& ctx);

}  // namespace dk
