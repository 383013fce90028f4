#pragma once
// The page's commands of the Alpaca trade stream: alpaca_stream_start (a "stock:" symbol) and alpaca_stream_stop.
#include "core/context.hpp"
#include "framework/router.hpp"

namespace dk {

void register_alpaca_stream_commands(CommandRouter& router, Context& ctx);

}  // namespace dk
