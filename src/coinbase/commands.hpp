#pragma once
// The page's Coinbase commands: cb_account, cb_orders, cb_place_order and cb_cancel_order.
#include "core/context.hpp"
#include "framework/router.hpp"

namespace dk {

void register_coinbase_commands(CommandRouter& router, Context& ctx);

}  // namespace dk
