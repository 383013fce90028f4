#pragma once
// The page's bar-history commands (one-minute and daily), and the backtest's bar fetch wired to Databento.
#include "core/context.hpp"
#include "framework/router.hpp"

namespace dk {

void register_history_commands(CommandRouter& router, Context& ctx);

}  // namespace dk
