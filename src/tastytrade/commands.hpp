#pragma once
// The page's tastytrade REST commands: account, positions, orders, instruments, order entry, brackets, closing,
// cancelling, option chains and option orders; and the dxlink stream commands (stream_commands.hpp).
#include "core/context.hpp"
#include "framework/router.hpp"

namespace dk {

void register_tasty_commands(CommandRouter& router, Context& ctx);

}  // namespace dk
