/*
 * Fetches the weather service's active alerts, filtered to actual Severe and Extreme ones, as
 * GeoJSON, and turns the body into market events through weather_alerts_from_body. A transport
 * error, a failing status or an unreadable body each end as failure text.
 */
#include "events/weather.hpp"

#include <string>
#include <utility>

#include "events/world_replies.hpp"

namespace dk {

Task<Result<std::vector<MarketEvent>>> weather_fetch_alerts(HttpClient client, EventsOptions options) {
  HttpRequest request = HttpRequest::get(options.weather_base + "/alerts/active?status=actual&severity=Severe,Extreme");
  request.headers.set("Accept", "application/geo+json");
  request.timeout = options.weather_timeout;
  request.max_body_bytes = kWeatherMaxBodyBytes;
  Result<HttpResponse> reply = co_await client.send(std::move(request));
  if (!reply) co_return fail(std::string(reply.error()));
  if (auto status = reply->error_for_status(); !status) co_return fail(std::string(status.error()));
  Result<std::vector<MarketEvent>> alerts = weather_alerts_from_body(reply->body);
  if (!alerts) co_return fail(reply->decode_error(alerts.error()));
  co_return alerts;
}

}  // namespace dk
