#pragma once
// The forecasting service beside the app: forecast bars for a run of bars, and a one-sentence health report.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/result.hpp"
#include "records/market.hpp"
#include "runtime/task.hpp"

namespace dk {

// The configured base address without trailing slashes.
std::string kronos_base_url(Context& ctx);

Task<Result<std::vector<Candle>>> load_forecast(Context& ctx, std::vector<Candle> candles, std::uint32_t horizon);

// Never fails: one of the health sentences (service_replies.hpp), or "Timed out reaching the Kronos sidecar" and "No Kronos sidecar (start agent/kronos_server.py)".
Task<Result<std::string>> probe_kronos(Context& ctx);

}  // namespace dk
