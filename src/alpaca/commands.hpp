#pragma once
// The Alpaca commands: credentials and trading mode, account, positions, quote, orders, cancellation, closing,
// order entry and disconnecting.
#include "core/context.hpp"
#include "framework/router.hpp"

namespace dk {

void register_alpaca_commands(CommandRouter& router, Context& ctx);

}  // namespace dk
