/*
 * Fetches one page of Alpaca one-minute stock bars. It loads the stored keys on the blocking pool,
 * picks the pair of the current mode, checks the symbol as a URL path segment, builds an HTTP
 * client with the optional extra CA, sends the keyed request and reads the body into candles. The
 * first step that fails ends the task with that step's error.
 */
#include "history/alpaca_bars.hpp"

#include <fmt/format.h>

#include "history/bar_windows.hpp"
#include "history/history_options.hpp"
#include "history/vendor_bars.hpp"
#include "runtime/blocking.hpp"

namespace dk {

BarsTask alpaca_minute_bars(Context& ctx, const HistorySources& sources, std::string symbol) {
  const AlpacaStore creds = co_await run_blocking([&] { return sources.alpaca_load_creds(ctx); });
  // The paper flag alone decides which pair is used, so a live pair is never tried in paper mode
  // even when the paper pair is absent.
  const std::optional<AlpacaKeyPair>& pair = creds.paper_mode ? creds.paper : creds.live;
  if (!pair) co_return fail(std::string(kNoAlpacaAccount));
  auto segment = vendor_path_segment(symbol);
  if (!segment) co_return fail(segment.error());
  const HistoryOptions options = history_options(ctx);
  HttpClientOptions http;
  http.extra_ca_file = options.extra_ca_file;
  auto client = HttpClient::build(std::move(http));
  if (!client) co_return fail(client.error());
  // The start is only a calendar date: at 03:00 UTC the request begins at midnight UTC seven days
  // earlier, so it can cover up to 7 days and 3 hours of bars.
  HttpRequest request = HttpRequest::get(
      fmt::format("{}/v2/stocks/{}/bars?timeframe=1Min&start={}&limit=10000&feed=iex&sort=asc",
                  options.alpaca_data_base, *segment, utc_date_text(options.wall_now() - kStockWeek)));
  request.headers.set("APCA-API-KEY-ID", pair->key);
  request.headers.set("APCA-API-SECRET-KEY", pair->secret);
  request.timeout = options.alpaca_timeout;
  auto reply = co_await client->send(std::move(request));
  if (!reply) co_return fail(reply.error());
  // The status is checked before decoding, so a non-2xx reply reports Alpaca's error text instead
  // of a parse error.
  if (auto checked = sources.alpaca_check_response(*reply); !checked) co_return fail(checked.error());
  auto bars = alpaca_body_candles(reply->body);
  if (!bars) co_return fail(reply->decode_error(bars.error()));
  co_return std::move(*bars);
}

}  // namespace dk
