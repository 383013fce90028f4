/*
 * Builds the default source table. Databento, Polygon and Rithmic entries point at their real
 * functions, and the Kraken and Alpaca entries fail as not connected, report no connection or hold
 * empty credentials. Routes copy the table from its Guarded context slot per request, and the app
 * or a test replaces it whole with set_history_sources.
 */
#include "history/history_sources.hpp"

#include <utility>

#include "marketdata/daily_bars.hpp"
#include "marketdata/ohlcv_fetch.hpp"
#include "history/polygon_bars.hpp"
#include "rithmic_link/account.hpp"
#include "rithmic_link/history.hpp"

namespace dk {
namespace {

// What a route answers for a broker the program has not wired in (the app wires both; a test may not).
constexpr std::string_view kKrakenUnwired = "Kraken is not connected";
constexpr std::string_view kAlpacaUnwired = "Alpaca is not connected";

BarsTask kraken_candles_unwired(Context&, std::string, std::optional<std::uint32_t>) {
  co_return fail(std::string(kKrakenUnwired));
}

BarsTask kraken_daily_unwired(Context&, std::string) { co_return fail(std::string(kKrakenUnwired)); }

std::optional<std::string> kraken_pair_unwired(std::string_view symbol) {
  // Both prefixes count as pairs, so load_daily calls kraken_daily_unwired and reports "Kraken is
  // not connected" instead of taking the empty-list branch.
  if (symbol.starts_with("tt:") || symbol.starts_with("kraken:")) return std::string(symbol);
  return std::nullopt;
}

}  // namespace

HistorySources::HistorySources()
    : kraken_chart_candles(&kraken_candles_unwired),
      kraken_ohlc_pair(&kraken_pair_unwired),
      kraken_spot_daily_bars(&kraken_daily_unwired),
      alpaca_is_connected([](Context&) { return false; }),
      alpaca_load_creds([](Context&) { return AlpacaStore{}; }),
      alpaca_check_response([](const HttpResponse&) -> Result<void> { return fail(std::string(kAlpacaUnwired)); }),
      polygon_minute_bars(&dk::polygon_minute_bars),
      rithmic_load_creds(&dk::rithmic_load_creds),
      rithmic_history(&dk::rithmic_history),
      rithmic_history_bars(&dk::rithmic_history_bars),
      databento_minute_bars(&fetch_ohlcv),
      databento_daily_bars(&dk::databento_daily_bars) {}

HistorySources history_sources(Context& ctx) { return ctx.slot<Guarded<HistorySources>>().get(); }

void set_history_sources(Context& ctx, HistorySources sources) {
  ctx.slot<Guarded<HistorySources>>().set(std::move(sources));
}

}  // namespace dk
