/*
 * Checks the saved Polygon key with one daily-aggregates request over the last seven days and
 * turns the outcome into a sentence. Each path returns text rather than an error result: a missing
 * key, a client that cannot be built, a transport failure or any HTTP status.
 */
#include "marketdata/polygon_probe.hpp"

#include <fmt/format.h>

#include <chrono>

#include "marketdata/options.hpp"
#include "net/http_client.hpp"
#include "settings/config_state.hpp"

namespace dk {
namespace {

std::string utc_date(std::chrono::system_clock::time_point t) {
  // Flooring to whole days since the epoch gives the UTC calendar date.
  const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(t)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

std::string status_sentence(int status) {
  // Any 2xx status counts as connected, whatever the body holds.
  if (status >= 200 && status <= 299) return "Connected \u2014 real stocks & FX";
  if (status == 401 || status == 403) return "Rejected \u2014 check the Polygon key";
  if (status == 429) return "Rate-limited \u2014 free tier is 5/min, try again shortly";
  return fmt::format("Polygon returned HTTP {}", status);
}

}  // namespace

Task<Result<std::string>> probe_polygon(Context& ctx) {
  const auto key = config_polygon_key(ctx);
  if (!key) co_return std::string("No key set");
  const MarketDataOptions options = marketdata_options(ctx);
  const auto now = options.wall_now();
  HttpClientOptions http;
  http.extra_ca_file = options.extra_ca_file;
  auto client = HttpClient::build(std::move(http));
  if (!client) co_return std::string("Could not reach Polygon (network/offline)");
  HttpRequest request = HttpRequest::get(fmt::format("{}/v2/aggs/ticker/AAPL/range/1/day/{}/{}?adjusted=true&limit=1",
                                                     options.polygon_base, utc_date(now - std::chrono::hours(168)),
                                                     utc_date(now)));
  // The key travels only in the header, never in the URL.
  request.headers.set("Authorization", "Bearer " + *key);
  request.timeout = options.probe_timeout;
  auto reply = co_await client->send(std::move(request));
  if (!reply) {
    co_return std::string(http_timed_out(reply.error()) ? "Timed out reaching Polygon"
                                                         : "Could not reach Polygon (network/offline)");
  }
  co_return status_sentence(reply->status);
}

}  // namespace dk
