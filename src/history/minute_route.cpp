/*
 * Answers the one-minute history command. Kraken symbols go to Kraken's candles once their rest
 * passes the path-segment check. Other prefixed symbols try Alpaca (stocks, when connected), then
 * Polygon (when a key is set). Bare futures symbols try Rithmic when allowed and a user is stored,
 * then Databento up to twice over one window. source_answered logs each result and decides whether
 * to answer or fall through, and when nothing answers the route fails with "no history for
 * {symbol}".
 */
#include "history/minute_route.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "history/alpaca_bars.hpp"
#include "history/bar_windows.hpp"
#include "history/history_options.hpp"
#include "history/rithmic_step.hpp"
#include "history/vendor_bars.hpp"
#include "marketdata/symbol_forms.hpp"
#include "runtime/blocking.hpp"
#include "settings/config_state.hpp"

namespace dk {
namespace {

constexpr std::string_view kTarget = "app_lib";

std::string no_history(std::string_view symbol) { return fmt::format("no history for {}", symbol); }

std::int64_t whole_ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// Logs a fallible source's outcome; true when it has bars to answer with.
bool source_answered(const Result<std::vector<Candle>>& bars, std::string_view symbol, std::string_view source,
                     std::string_view failed_words) {
  // An error is logged at warn and an empty list at info; both return false, so the caller tries
  // its next source.
  if (!bars) {
    log::warn(kTarget, "load_history {}: {} ({}), falling back", symbol, failed_words, bars.error());
    return false;
  }
  if (bars->empty()) {
    log::info(kTarget, "load_history {}: {} returned 0 bars, falling back", symbol, source);
    return false;
  }
  log::info(kTarget, "load_history {}: {} bars from {}", symbol, bars->size(), source);
  return true;
}

// Stocks, currencies and coins: Alpaca (stocks only, when connected), then Polygon.
BarsTask venue_route(Context& ctx, const HistorySources& sources, const std::string& symbol, std::string_view prefix,
                     std::string_view rest) {
  // The ticker is checked before any source is asked, so a refused symbol fails even when no
  // source is configured.
  auto ticker = symbol_venue_ticker(prefix, rest);
  if (!ticker) co_return fail(ticker.error());
  // alpaca_is_connected may read the credential store, so it runs on the blocking pool. Alpaca
  // gets the bare rest, not the venue ticker.
  if (prefix == "stock" && co_await run_blocking([&] { return sources.alpaca_is_connected(ctx); })) {
    auto bars = co_await alpaca_minute_bars(ctx, sources, std::string(rest));
    if (source_answered(bars, symbol, "alpaca", "alpaca bars failed")) co_return bars;
  }
  if (config_polygon_key(ctx)) {
    auto bars = co_await sources.polygon_minute_bars(ctx, std::move(*ticker));
    if (source_answered(bars, symbol, "polygon", "polygon failed")) co_return bars;
  }
  // Reached when neither source is configured or both failed or were empty; their errors appear
  // only in the log.
  co_return fail(no_history(symbol));
}

}  // namespace

BarsTask load_history(Context& ctx, std::string symbol, std::optional<std::uint32_t> days,
                      std::optional<std::string> via) {
  const HistorySources sources = history_sources(ctx);
  const HistoryOptions options = history_options(ctx);
  const SymbolParts parts = split_symbol(symbol);
  if (parts.prefix) {
    if (*parts.prefix == "kraken") {
      // The segment is only checked; the unconverted rest is what Kraken receives.
      if (auto segment = vendor_path_segment(parts.rest); !segment) {
        co_return fail(fmt::format("Kraken charts: {}", segment.error()));
      }
      co_return co_await sources.kraken_chart_candles(ctx, std::string(parts.rest), days);
    }
    co_return co_await venue_route(ctx, sources, symbol, *parts.prefix, parts.rest);
  }

  if (!via || *via == "rithmic") {
    const auto creds = co_await run_blocking([&] { return sources.rithmic_load_creds(ctx); });
    // A stored log-in with an empty user counts as none.
    if (creds && !creds->user.empty()) {
      auto bars = co_await rithmic_bounded(options.rithmic_limit,
                                           sources.rithmic_history(ctx, symbol, minute_rithmic_minutes(days)));
      if (source_answered(bars, symbol, "rithmic", "rithmic history failed")) co_return bars;
    }
  }

  // Unlike the daily route, a missing Databento key here is a failure, not an empty list.
  if (!config_databento_key(ctx)) co_return fail(no_history(symbol));
  // The window is fixed once, so the retry asks for the same range.
  const auto end = options.wall_now();
  const auto start = end - minute_databento_span(days);
  const auto began = options.steady_now();
  // A failure and an empty answer both retry. The logged time runs from before the first attempt,
  // so it includes a retry.
  for (int attempt = 1; attempt <= 2; ++attempt) {
    auto bars = co_await sources.databento_minute_bars(ctx, symbol, start, end);
    if (!bars) {
      log::warn(kTarget, "load_history {}: databento fetch_ohlcv failed (attempt {}/2): {}", symbol, attempt,
                bars.error());
    } else if (bars->empty()) {
      log::warn(kTarget, "load_history {}: databento returned 0 bars (attempt {}/2)", symbol, attempt);
    } else {
      log::info(kTarget, "load_history {}: {} bars from databento in {}ms", symbol, bars->size(),
                whole_ms(options.steady_now() - began));
      co_return bars;
    }
  }
  co_return fail(no_history(symbol));
}

}  // namespace dk
