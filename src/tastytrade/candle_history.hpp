#pragma once
// One-minute bars of a symbol over the last hours, replayed by a short dxlink session of its own on feed channel 5:
// gathered until the feed falls quiet or the budget ends, one bar per minute (the later row wins), sorted by time.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/result.hpp"
#include "records/market.hpp"
#include "runtime/task.hpp"

namespace dk {

// (now - hours * 3600) * 1000, saturating at the ends of the signed 64-bit range.
std::int64_t tasty_history_from_time(std::int64_t now_s, std::int64_t hours);

Task<Result<std::vector<Candle>>> tasty_history_fetch(Context& ctx, std::string symbol, std::int64_t hours);
// Command body: 24 hours when `hours` is absent; failures logged as "tasty_history {}: {}".
Task<Result<std::vector<Candle>>> tasty_history(Context& ctx, std::string symbol, std::optional<std::int64_t> hours);

}  // namespace dk
