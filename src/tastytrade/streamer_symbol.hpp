#pragma once
// A page symbol to the dxlink streamer symbol: "stock:X" is X, "tt:X" the crypto table's streamer symbol of X, any
// other symbol a futures product code (the text before the first ".") whose front-month contract streams, or the
// code itself when the broker lists none.
#include <string>

#include "core/context.hpp"
#include "core/result.hpp"
#include "runtime/task.hpp"

namespace dk {

Task<Result<std::string>> tasty_streamer_symbol(Context& ctx, std::string symbol);

// The one-minute candle series of a streamer symbol.
inline std::string tasty_candle_symbol(const std::string& streamer) { return streamer + "{=m}"; }

}  // namespace dk
