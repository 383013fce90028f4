#pragma once
// Rithmic price history: time-bar replays on one shared history-plant socket, one replay at a time, bars returned
// ascending and de-duplicated by time.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/result.hpp"
#include "records/credentials.hpp"
#include "records/market.hpp"
#include "runtime/task.hpp"

namespace dk {

Task<Result<std::vector<Candle>>> rithmic_history_bars(Context& ctx, std::string symbol, std::int64_t minutes,
                                                       bool daily, RithmicCreds creds);
// With the stored log-in; minute bars over `minutes` (1440 when absent).
Task<Result<std::vector<Candle>>> rithmic_history(Context& ctx, std::string symbol,
                                                  std::optional<std::uint64_t> minutes);

}  // namespace dk
