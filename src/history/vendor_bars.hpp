#pragma once
// Vendor bar replies turned into Candle lists (Polygon aggregates, Alpaca bars), and the segment rule a symbol
// must pass before it goes into a vendor's path. Pure; fuzzed.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "records/market.hpp"
#include "records/market_replies.hpp"

namespace dk {

// time = t / 1000 (truncated), the prices and volume copied; same length and order.
std::vector<Candle> bars_ms_to_secs(const std::vector<PolygonBar>& bars);
// time = t read as RFC 3339 in whole Unix seconds; a bar whose t does not read is dropped.
std::vector<Candle> alpaca_bars_to_candles(const std::vector<HistBar>& bars);

// The body of a Polygon aggregates reply as candles (no `results`: none), or the reader's words.
Result<std::vector<Candle>> polygon_body_candles(std::string_view body);
// The body of an Alpaca bars reply as candles (no `bars`: none), or the reader's words.
Result<std::vector<Candle>> alpaca_body_candles(std::string_view body);

// One path segment, percent-encoded except the unreserved bytes and `also_keep`; "", "." and ".." are refused
// (they would name another resource).
Result<std::string> vendor_path_segment(std::string_view text, std::string_view also_keep = {});

}  // namespace dk
