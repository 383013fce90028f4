#include "events/weather.hpp"

#include <array>
#include <set>
#include <string>
#include <utility>

#include "core/text.hpp"
#include "core/time_text.hpp"
#include "core/unicode_case.hpp"
#include "records/world.hpp"

namespace dk {
namespace {

struct ImpactRow {
  std::string_view keyword;
  std::string_view root;
  std::string_view impact;
};

// Tried in order: "hard freeze" stands before "freeze" so it gets the supply impact.
constexpr std::array<ImpactRow, 11> kImpactRows = {{
    {"hurricane", "CL", "Gulf crude & refining at risk"},
    {"tropical", "CL", "Gulf energy disruption risk"},
    {"storm surge", "CL", "Gulf energy disruption risk"},
    {"hard freeze", "NG", "wellhead freeze-offs cut gas supply"},
    {"freeze", "NG", "heating demand + freeze-offs"},
    {"extreme cold", "NG", "heating-demand spike"},
    {"wind chill", "NG", "heating-demand spike"},
    {"excessive heat", "NG", "power & cooling demand spike"},
    {"winter storm", "NG", "demand spike + supply disruption"},
    {"blizzard", "NG", "demand spike + logistics hit"},
    {"red flag", "CL", "wildfire risk near refining"},
}};

std::string_view first_area(const std::optional<std::string>& area_desc) {
  if (!area_desc) return {};
  std::string_view area = *area_desc;
  area = area.substr(0, area.find(';'));
  return trim_white_space(area);
}

MarketEvent alert_event(const Feature& feature, const ImpactRow& row) {
  MarketEvent event;
  event.id = "wx-" + feature.id;
  const auto& props = feature.properties;
  event.time = props.sent ? rfc3339_unix_seconds(*props.sent).value_or(0) : 0;
  event.quality = "hour";
  const std::string_view area = first_area(props.areaDesc);
  event.title = area.empty() ? *props.event : fmt::format("{} \u2014 {}", *props.event, area);
  event.category = "weather";
  event.source = fmt::format("NWS ({})", kWeatherDomain);
  event.tags.emplace_back(row.root);
  if (row.root == "NG") event.tags.emplace_back("natgas");
  if (row.root == "CL") event.tags.emplace_back("oil-supply");
  event.instrument = std::string(row.root);
  event.reason = std::string(row.impact);
  return event;
}

}  // namespace

Result<std::vector<MarketEvent>> weather_alerts_from_body(std::string_view body) {
  Result<AlertResp> reply = json_read_alert_resp(body);
  if (!reply) return fail(std::string(reply.error()));
  std::set<std::string, std::less<>> names;
  std::vector<MarketEvent> alerts;
  for (const Feature& feature : reply->features) {
    if (!feature.properties.event) continue;
    const std::string lower = unicode_lower(*feature.properties.event);
    const ImpactRow* row = nullptr;
    for (const ImpactRow& candidate : kImpactRows) {
      if (lower.find(candidate.keyword) != std::string::npos) {
        row = &candidate;
        break;
      }
    }
    if (row == nullptr) continue;
    if (!names.insert(*feature.properties.event).second) continue;
    alerts.push_back(alert_event(feature, *row));
    if (alerts.size() == kMaxWeatherAlerts) break;
  }
  return alerts;
}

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
