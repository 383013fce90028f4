#pragma once
// Alpaca's one-minute bars of a stock from the UTC date a week ago: one page (at most 10000 bars, IEX feed,
// ascending) with the key pair of the current trading mode.
#include <string>

#include "core/context.hpp"
#include "history/history_sources.hpp"

namespace dk {

inline constexpr std::string_view kNoAlpacaAccount = "No Alpaca account connected.";

// Fails with "No Alpaca account connected." when the current mode has no pair, a refused symbol segment, the HTTP
// client's words, Alpaca's error text, or the reader's words for a body that is no bars reply.
BarsTask alpaca_minute_bars(Context& ctx, const HistorySources& sources, std::string symbol);

}  // namespace dk
