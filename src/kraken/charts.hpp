#pragma once
// Kraken's public price history, without credentials: one-minute candles of a futures product (always from the
// live futures host) and completed daily bars of a spot pair, plus the rule that names a chart symbol's spot pair.
// The history routes and the newest-bar lookup call these.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/result.hpp"
#include "records/market.hpp"
#include "runtime/task.hpp"

namespace dk {

// One-minute candles of a futures product ("PF_XBTUSD", the text after "kraken:") up to now, oldest first as
// Kraken sends them. The window: `days` 0 or 1, one day; 2 or more, or negative for none, 1900 minutes. The
// symbol goes in as one path segment; an empty symbol, "." or ".." fails without a request.
Task<Result<std::vector<Candle>>> kraken_fetch_chart_candles(Context& ctx, std::string symbol, int days);

// The window in minutes for an optional day count, as above.
int kraken_chart_window_minutes(std::optional<unsigned> days);

// The Kraken spot pair of a chart symbol: "tt:BASE/QUOTE" (quote USD when absent, BTC written XBT) or
// "kraken:PF_{BASE}USD"; none for any other form.
std::optional<std::string> kraken_ohlc_pair(std::string_view symbol);

// One bar per completed UTC day of a spot pair (today's forming bar left out), logged with its count.
Task<Result<std::vector<Candle>>> kraken_spot_daily_bars(Context& ctx, std::string pair);

}  // namespace dk
