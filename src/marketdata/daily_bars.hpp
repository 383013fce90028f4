#pragma once
// Daily bars of a futures symbol from Databento: the range clamped to 2010-06-06 .. today 00:00 UTC, cut into
// 732-day windows requested at most ten at a time, the newest retried with earlier ends, joined in time order.
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/result.hpp"
#include "marketdata/ohlcv_fetch.hpp"
#include "records/market.hpp"
#include "runtime/task.hpp"

namespace dk {

struct DailyWindow {
  WallTime start;
  WallTime end;
};

// The windows of a clamped range, oldest first; empty when the range is empty after clamping.
std::vector<DailyWindow> daily_windows(WallTime start, WallTime end, WallTime now);

// Aborting the call aborts every window in flight.
Task<Result<std::vector<Candle>>> databento_daily_bars(Context& ctx, std::string symbol, WallTime start, WallTime end);

}  // namespace dk
