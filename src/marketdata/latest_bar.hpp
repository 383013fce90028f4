#pragma once
// The newest one-minute bar of any symbol form, from the vendor that serves it (Kraken, Alpaca, Polygon, Rithmic,
// Databento), with the two process-wide caches that bound how often a vendor is asked for the same instrument.
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/result.hpp"
#include "records/market.hpp"
#include "runtime/task.hpp"

namespace dk {

// One path segment: unreserved bytes and ':' kept, the rest percent-encoded; "", "." and ".." are refused.
Result<std::string> path_segment(std::string_view text);

Task<Result<Candle>> latest_bar_lookup(Context& ctx, std::string symbol);

}  // namespace dk
