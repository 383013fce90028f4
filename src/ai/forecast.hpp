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

// The sentence for a health reply that arrived: "Sidecar returned HTTP {}", "Sidecar responded oddly",
// "Connected — Kronos ready" or "Sidecar up, but Kronos not installed (pip install)".
std::string kronos_health_sentence(int status, std::string_view body);

// Never fails; also "Timed out reaching the Kronos sidecar" and "No Kronos sidecar (start agent/kronos_server.py)".
Task<Result<std::string>> probe_kronos(Context& ctx);

}  // namespace dk
