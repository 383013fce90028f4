/*
 * Fetches one week of Polygon one-minute aggregates for a ticker and turns the reply into candles.
 * The steps run in a fixed order: key check, path segment, options and clock, HTTP client, GET,
 * status check, then body decode. The first failure ends the task with its own error, so no
 * request goes out without a key or with a refused segment.
 */
#include "history/polygon_bars.hpp"

#include <fmt/format.h>

#include "history/bar_windows.hpp"
#include "history/history_options.hpp"
#include "history/vendor_bars.hpp"
#include "settings/config_state.hpp"

namespace dk {

BarsTask polygon_minute_bars(Context& ctx, std::string ticker) {
  const auto key = config_polygon_key(ctx);
  if (!key) co_return fail(std::string(kPolygonKeyMissing));
  // The ":" of "C:EURUSD" and "X:BTCUSD" is Polygon's own and stays as it is.
  auto segment = vendor_path_segment(ticker, ":");
  if (!segment) co_return fail(segment.error());
  const HistoryOptions options = history_options(ctx);
  const auto now = options.wall_now();
  HttpClientOptions http;
  http.extra_ca_file = options.extra_ca_file;
  auto client = HttpClient::build(std::move(http));
  if (!client) co_return fail(client.error());
  // The range runs from the UTC date kStockWeek before now to today's UTC date. limit=50000 caps
  // this single call, and no further page is ever requested.
  HttpRequest request =
      HttpRequest::get(fmt::format("{}/v2/aggs/ticker/{}/range/1/minute/{}/{}?adjusted=true&sort=asc&limit=50000",
                                   options.polygon_base, *segment, utc_date_text(now - kStockWeek), utc_date_text(now)));
  request.headers.set("Authorization", "Bearer " + *key);
  request.timeout = options.polygon_timeout;
  auto reply = co_await client->send(std::move(request));
  if (!reply) co_return fail(reply.error());
  // A reply with status 400-599 fails here, before its body is read as aggregates.
  if (auto status = reply->error_for_status(); !status) co_return fail(status.error());
  auto bars = polygon_body_candles(reply->body);
  if (!bars) co_return fail(reply->decode_error(bars.error()));
  co_return std::move(*bars);
}

}  // namespace dk
