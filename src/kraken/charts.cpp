/*
 * Fetches Kraken's public price history over plain GETs without credentials. It covers one-minute
 * futures candles for a window ending now, and daily spot OHLC rows bounded by the start of the
 * current UTC day. It also maps chart symbols to spot pair names. Both fetches build their client
 * from the configured CA file and time-out and fail on a non-success status with its status text.
 * Each hands the body to a reader in replies.
 */
#include "kraken/charts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "core/log.hpp"
#include "core/text.hpp"
#include "kraken/options.hpp"
#include "kraken/replies.hpp"
#include "net/http_client.hpp"
#include "net/http_status.hpp"

namespace dk {
namespace {

Result<HttpClient> public_client(const KrakenOptions& options) {
  HttpClientOptions client_options;
  client_options.extra_ca_file = options.extra_ca_file;
  client_options.timeout = options.request_timeout;
  return HttpClient::build(std::move(client_options));
}

}  // namespace

// Worked cases: none gives 1900; 0 or 1 gives 1440; 2 gives min(1900, 2880) = 1900. The day count
// is capped at 3 before multiplying, so a large count cannot overflow the int product.
int kraken_chart_window_minutes(std::optional<unsigned> days) {
  if (!days) return 1900;
  if (*days == 0) return 1440;
  return std::min(1900, 1440 * static_cast<int>(std::min(*days, 3u)));
}

Task<Result<std::vector<Candle>>> kraken_fetch_chart_candles(Context& ctx, std::string symbol, int days) {
  if (symbol.empty() || symbol == "." || symbol == "..") {
    co_return fail(fmt::format("not a Kraken futures symbol: {}", debug_quoted(symbol)));
  }
  const KrakenOptions options = kraken_options(ctx);
  // The clock is clamped at zero and converted to whole seconds, so a clock before the epoch asks
  // for a window ending at 0.
  const std::int64_t to = std::max<std::int64_t>(0, options.now_ms()) / 1000;
  const int window = kraken_chart_window_minutes(days < 0 ? std::nullopt : std::optional<unsigned>(days));
  // A negative day count means none, which is the 1900-minute default. For example, days -1 with
  // to = 1700000000 gives from = 1700000000 - 114000 = 1699886000.
  const std::int64_t from = to - static_cast<std::int64_t>(window) * 60;
  Result<HttpClient> client = public_client(options);
  if (!client) co_return fail(std::move(client).error());
  const std::string url =
      fmt::format("{}/api/charts/v1/trade/{}/1m?from={}&to={}", options.futures_base, percent_encode(symbol), from, to);
  Result<HttpResponse> reply = co_await client->get(url);
  if (!reply) co_return fail(std::move(reply).error());
  if (!reply->is_success()) co_return fail(fmt::format("Kraken charts returned {}", status_text(reply->status)));
  Result<CandlesResp> candles = json_read_candles_resp(reply->body);
  if (!candles) co_return fail(reply->decode_error(candles.error()));
  co_return kraken_candles_from(*candles);
}

std::optional<std::string> kraken_ohlc_pair(std::string_view symbol) {
  // "tt:ETH/EUR" gives "ETHEUR" and "tt:BTC" gives "XBTUSD". Only the segment right after the
  // first slash is the quote, so "tt:ETH/EUR/x" also gives "ETHEUR".
  if (symbol.starts_with("tt:")) {
    std::string_view rest = symbol.substr(3);
    const std::size_t slash = rest.find('/');
    std::string base(rest.substr(0, slash));
    std::string quote = "USD";
    if (slash != std::string_view::npos) {
      std::string_view after = rest.substr(slash + 1);
      quote = std::string(after.substr(0, after.find('/')));
    }
    if (base.empty()) return std::nullopt;
    if (base == "BTC") base = "XBT";
    return base + quote;
  }
  constexpr std::string_view kFutures = "kraken:PF_";
  // The size check of at least 14 guarantees at least one base byte between the 10-byte prefix and
  // "USD": "kraken:PF_XBTUSD" gives "XBT" + "USD".
  if (symbol.starts_with(kFutures) && symbol.size() >= 14 && symbol.ends_with("USD")) {
    return std::string(symbol.substr(kFutures.size(), symbol.size() - kFutures.size() - 3)) + "USD";
  }
  return std::nullopt;
}

Task<Result<std::vector<Candle>>> kraken_spot_daily_bars(Context& ctx, std::string pair) {
  const KrakenOptions options = kraken_options(ctx);
  Result<HttpClient> client = public_client(options);
  if (!client) co_return fail(std::move(client).error());
  const std::string url =
      fmt::format("{}/0/public/OHLC?pair={}&interval=1440", options.spot_base, percent_encode(pair));
  Result<HttpResponse> reply = co_await client->get(url);
  if (!reply) co_return fail(std::move(reply).error());
  if (!reply->is_success()) co_return fail(fmt::format("Kraken OHLC returned {}", status_text(reply->status)));
  Result<json::Value> value = json::Value::parse(reply->body);
  if (!value) co_return fail(reply->decode_error(value.error()));
  // Integer division floors the millisecond clock to the start of the current UTC day in seconds.
  // For example, 1700000000000 ms gives 19675 days, which is 1699920000. Unlike the chart fetch,
  // this clock is not clamped at zero.
  const std::int64_t today_start = options.now_ms() / 86'400'000 * 86'400;
  Result<std::vector<Candle>> bars = kraken_spot_daily_rows(*value, today_start);
  if (!bars) co_return fail(std::move(bars).error());
  log::info(kKrakenLog, "daily OHLC {}: {} bars", pair, bars->size());
  co_return std::move(*bars);
}

}  // namespace dk
