#pragma once
// The page's market-data commands built here: the order-flow delta, the Databento key probe and the newest bar.
#include "core/context.hpp"
#include "framework/router.hpp"

namespace dk {

void register_marketdata_commands(CommandRouter& router, Context& ctx);

}  // namespace dk
