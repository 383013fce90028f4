#pragma once
// The Rithmic account and ticker commands as the page calls them.
#include "core/context.hpp"
#include "framework/router.hpp"

namespace dk {

void register_rithmic_commands(CommandRouter& router, Context& ctx);

}  // namespace dk
