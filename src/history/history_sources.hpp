#pragma once
// The sources the bar-history routes ask, as one table of operations held in the context, so that the app can wire
// the brokers' functions in and tests can replace any entry. Databento, Polygon and Rithmic hold their real
// operations; the Kraken and Alpaca entries answer as a machine without those brokers until the app fills them in.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"
#include "records/credentials.hpp"
#include "records/market.hpp"
#include "runtime/task.hpp"

namespace dk {

using BarsTask = Task<Result<std::vector<Candle>>>;
using BarTime = std::chrono::system_clock::time_point;

struct HistorySources {
  // Kraken's one-minute futures candles of a product ("PF_XBTUSD"), `days` passed on as the page sent it. Expects
  //   Task<Result<std::vector<Candle>>> kraken_fetch_chart_candles(Context&, std::string symbol,
  //                                                                std::optional<std::uint32_t> days)
  std::function<BarsTask(Context&, std::string symbol, std::optional<std::uint32_t> days)> kraken_chart_candles;
  // The Kraken spot pair of a chart symbol ("tt:BTC/USD" -> "XBTUSD"), none for other forms. Expects
  //   std::optional<std::string> kraken_ohlc_pair(std::string_view symbol)
  // Until it is wired, every "tt:" and "kraken:" symbol is taken for a pair, so that the daily route reports the
  // missing Kraken link instead of an empty chart.
  std::function<std::optional<std::string>(std::string_view symbol)> kraken_ohlc_pair;
  // Kraken's completed daily OHLC rows of a spot pair. Expects
  //   Task<Result<std::vector<Candle>>> kraken_spot_daily_bars(Context&, std::string pair)
  std::function<BarsTask(Context&, std::string pair)> kraken_spot_daily_bars;

  // A paper or a live pair is held, whatever the mode. Expects  bool alpaca_is_connected(Context&)
  // (it may read the credential store, so the route calls it on the blocking pool).
  std::function<bool(Context&)> alpaca_is_connected;
  // The held Alpaca keys and mode; never fails. Expects  AlpacaStore alpaca_load_creds(Context&)  (blocking pool).
  std::function<AlpacaStore(Context&)> alpaca_load_creds;
  // Passes a 2xx reply; any other status fails with Alpaca's message, the start of the body or
  // "Alpaca returned {status}". Expects  Result<void> alpaca_check_response(const HttpResponse&)
  std::function<Result<void>(const HttpResponse& reply)> alpaca_check_response;

  // Polygon's one-minute aggregates of a ticker ("AAPL", "C:EURUSD") over the last week.
  std::function<BarsTask(Context&, std::string ticker)> polygon_minute_bars;

  // The stored Rithmic log-in, none when absent or unreadable; blocks on the credential store.
  std::function<std::optional<RithmicCreds>(Context&)> rithmic_load_creds;
  // One-minute bars over the last `minutes` with the stored log-in.
  std::function<BarsTask(Context&, std::string symbol, std::optional<std::uint64_t> minutes)> rithmic_history;
  // One replay with the given log-in: minute bars, or daily bars when `daily` is set.
  std::function<BarsTask(Context&, std::string symbol, std::int64_t minutes, bool daily, RithmicCreds creds)>
      rithmic_history_bars;

  // Databento's one-minute bars between start and end (the vendor's end offsets applied inside).
  std::function<BarsTask(Context&, std::string symbol, BarTime start, BarTime end)> databento_minute_bars;
  // Databento's daily bars between start and end, in time order.
  std::function<BarsTask(Context&, std::string symbol, BarTime start, BarTime end)> databento_daily_bars;

  // Every entry filled: the real operations, and the stand-ins for Kraken and Alpaca.
  HistorySources();
};

HistorySources history_sources(Context& ctx);
void set_history_sources(Context& ctx, HistorySources sources);

}  // namespace dk
