/*
 * Answers the daily-history command by trying sources in a fixed order. A symbol that maps to a
 * Kraken spot pair gets Kraken's daily OHLC, and any other prefixed symbol gets an empty list.
 * Otherwise Rithmic is tried when allowed and a user is stored, then Databento within
 * daily_databento_limit. A Rithmic error or empty answer is logged and falls through to Databento,
 * and a missing Databento key yields an empty list, not an error.
 */
#include "history/daily_route.hpp"

#include "core/log.hpp"
#include "history/bar_windows.hpp"
#include "history/history_options.hpp"
#include "history/rithmic_step.hpp"
#include "rithmic_link/account.hpp"
#include "runtime/blocking.hpp"
#include "runtime/timer.hpp"
#include "settings/config_state.hpp"

namespace dk {
namespace {

// Databento names the continuous contract by calendar (".c.0"), not by volume (".v.0").
std::string databento_daily_symbol(std::string symbol) {
  // The search resumes four characters on, past the equally long replacement: "ES.v.0" becomes
  // "ES.c.0".
  constexpr std::string_view kVolume = ".v.0";
  for (std::size_t at = symbol.find(kVolume); at != std::string::npos; at = symbol.find(kVolume, at + 4)) {
    symbol.replace(at, kVolume.size(), ".c.0");
  }
  return symbol;
}

}  // namespace

BarsTask load_daily(Context& ctx, std::string symbol, std::optional<std::uint32_t> years,
                    std::optional<std::string> via) {
  const HistorySources sources = history_sources(ctx);
  const HistoryOptions options = history_options(ctx);
  if (auto pair = sources.kraken_ohlc_pair(symbol)) co_return co_await sources.kraken_spot_daily_bars(ctx, *pair);
  // Any other symbol with a colon has no daily route here and gets an empty chart instead of an
  // error.
  if (symbol.find(':') != std::string::npos) co_return std::vector<Candle>{};

  if (!via || *via == "rithmic") {
    // This first load only decides whether a log-in with a non-empty user is stored.
    const auto configured = co_await run_blocking([&] { return sources.rithmic_load_creds(ctx); });
    if (configured && !configured->user.empty()) {
      const auto creds = co_await run_blocking([&] { return sources.rithmic_load_creds(ctx); });
      // The default failure stays when the second load finds nothing, so that case is logged and
      // falls back like any Rithmic error.
      Result<std::vector<Candle>> bars = fail(std::string(kRithmicConnectFirst));
      if (creds) {
        bars = co_await rithmic_bounded(
            options.rithmic_limit, sources.rithmic_history_bars(ctx, symbol, daily_rithmic_minutes(years), true, *creds));
      }
      if (!bars) {
        log::warn("rithmic", "load_daily {}: rithmic failed ({}), falling back", symbol, bars.error());
      } else if (bars->empty()) {
        log::info("rithmic", "load_daily {}: rithmic returned 0 daily bars, falling back", symbol);
      } else {
        log::info("rithmic", "load_daily {}: {} daily bars from rithmic", symbol, bars->size());
        // Only a non-empty Rithmic answer ends the route.
        co_return bars;
      }
    }
  }

  if (!config_databento_key(ctx)) co_return std::vector<Candle>{};
  const std::string db_symbol = databento_daily_symbol(symbol);
  const auto end = options.wall_now();
  const auto start = end - daily_databento_span(years);
  const auto began = options.steady_now();
  // The outer result is empty when the limit passed; the inner Result carries the fetch's own
  // success or error.
  auto bars = co_await with_timeout(options.daily_databento_limit,
                                    sources.databento_daily_bars(ctx, db_symbol, start, end));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(options.steady_now() - began).count();
  if (!bars) {
    log::warn("databento", "load_daily {}: TIMED OUT after {}ms (>90s)", db_symbol, ms);
    co_return fail(std::string(kDailyTimedOut));
  }
  if (!*bars) {
    log::warn("databento", "load_daily {}: fetch failed in {}ms: {}", db_symbol, ms, bars->error());
    co_return fail(bars->error());
  }
  log::info("databento", "load_daily {}: {} daily bars from databento in {}ms", db_symbol, (*bars)->size(), ms);
  co_return std::move(*bars);
}

}  // namespace dk
