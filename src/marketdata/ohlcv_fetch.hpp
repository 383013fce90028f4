#pragma once
// One-minute bars of a futures symbol from Databento's historical interface: the window ends 15 or 20 minutes
// before now (the offset that worked last goes first), with the dataset's available end as the fallback; the
// requests pass the entitlement gate. Also the range request shared with the daily bars, and the key probe.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/result.hpp"
#include "marketdata/databento_client.hpp"
#include "records/market.hpp"
#include "runtime/task.hpp"

namespace dk {

using WallTime = std::chrono::system_clock::time_point;

// The end offset, in minutes, of the latest successful offset attempt; 15 at start.
struct OhlcvEndOffset {
  std::atomic<std::int64_t> minutes{15};
};

std::uint64_t unix_nanos(WallTime t);

// One range request of OHLCV records; any other record kind fails it, no partial list.
Task<Result<std::vector<Candle>>> databento_get_range_bars(const DatabentoClient& client, std::string symbol,
                                                           WallTime start, WallTime end, std::string schema);
Task<Result<std::vector<Candle>>> fetch_ohlcv(Context& ctx, std::string symbol, WallTime start, WallTime end);
// The command's answer text, or its rejection text.
Task<Result<std::string>> probe_databento(Context& ctx);

}  // namespace dk
