#pragma once
// Daily history of any symbol form: Kraken's daily OHLC for Kraken spot pairs; nothing for the other venues; for
// futures the Rithmic session (when a log-in is stored and the chart allows it), then Databento within a limit.
#include <cstdint>
#include <optional>
#include <string>

#include "core/context.hpp"
#include "history/history_sources.hpp"

namespace dk {

inline constexpr std::string_view kDailyTimedOut = "daily history timed out";

// Fails with the Kraken step's error, Databento's error, or "daily history timed out".
BarsTask load_daily(Context& ctx, std::string symbol, std::optional<std::uint32_t> years,
                    std::optional<std::string> via);

}  // namespace dk
