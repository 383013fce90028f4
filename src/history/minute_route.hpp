#pragma once
// One-minute history of any symbol form: Kraken's futures candles for "kraken:" symbols; Alpaca (stocks, when
// connected) then Polygon for the other venues; Rithmic (when a log-in is stored and the chart allows it) then
// Databento for futures. The first source with bars answers; the others' failures reach only the log.
#include <cstdint>
#include <optional>
#include <string>

#include "core/context.hpp"
#include "history/history_sources.hpp"

namespace dk {

// Fails with the Kraken step's error, "unknown venue '{prefix}'", or "no history for {symbol}".
BarsTask load_history(Context& ctx, std::string symbol, std::optional<std::uint32_t> days,
                      std::optional<std::string> via);

}  // namespace dk
