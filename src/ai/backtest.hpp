#pragma once
// The backtesting service beside the app: the symbol's one-minute bars (and the euro futures' as the dollar series,
// unless the strategy turns momentum off) resampled to the bar length and posted with the page's parameters.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/result.hpp"
#include "records/analysis.hpp"
#include "records/json_value.hpp"
#include "records/market.hpp"
#include "runtime/task.hpp"

namespace dk {

inline constexpr std::int64_t kBacktestYearSeconds = 31'536'000;
inline constexpr std::string_view kDollarSymbol = "6E.v.0";

struct BacktestWindow {
  std::int64_t start = 0;
  std::int64_t end = 0;
};
// end = now - min(back, 50) years; start = end - (years 0 -> 1, else min(years, 50)) years.
BacktestWindow backtest_window(std::int64_t now, std::uint32_t years, std::uint32_t back);

// False only when params is an object whose "use_mom" is the JSON value false.
bool backtest_wants_dollar(const json::Value& params);

// Bars merged into buckets of `minutes` (floor of the time; first open, last close, extreme high and low, summed
// volume); a copy as given for 0 and 1. Unsorted input is sorted (stably) first; empty buckets are not filled.
std::vector<Candle> backtest_resample_bars(const std::vector<Candle>& bars, std::uint32_t minutes);

// The request body, written into a buffer reserved from a sample of the bars' written size, so that a body of
// millions of bars is not copied through doubling growth.
std::string backtest_request_json(const BacktestRequest& body);

Task<Result<json::Value>> run_backtest(Context& ctx, std::string symbol, std::uint32_t years, std::uint32_t back,
                                       std::uint32_t tf_min, json::Value params);

}  // namespace dk
