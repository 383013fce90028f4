#pragma once
// The page's Kraken Futures commands: the credentials (set, connected, status, disconnect), the account, positions
// and open orders, and order entry (place, cancel, close).
#include "core/context.hpp"
#include "framework/router.hpp"

namespace dk {

void register_kraken_commands(CommandRouter& router, Context& ctx);

}  // namespace dk
