/*
 * Reads reply bodies into records without any network access. Weather alert collections become
 * energy-pinned events through a first-match keyword table; calendar rows become calendar events
 * with Unix times; and a chat-completions reply yields its first choice's message text. Each
 * reader returns the underlying json_read_* reader's error text when the body does not parse.
 */
#include "events/world_replies.hpp"

#include <fmt/format.h>

#include <array>
#include <set>
#include <string>
#include <utility>

#include "core/text.hpp"
#include "core/time_text.hpp"
#include "core/unicode_case.hpp"

namespace dk {
namespace {

// One row of the table. keyword is searched for as a substring of the lowercased event name; root
// becomes the instrument and the first tag; impact becomes the event's reason.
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

// Only the text before the first ';' is kept, trimmed, so "Harris, TX; Fort Bend, TX" gives
// "Harris, TX". A missing description gives an empty view.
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
  // A missing or unreadable sent time leaves the event at time 0.
  event.time = props.sent ? rfc3339_unix_seconds(*props.sent).value_or(0) : 0;
  event.quality = "hour";
  const std::string_view area = first_area(props.areaDesc);
  // Dereferencing event is valid because weather_alerts_from_body skips features without an event
  // name before calling here.
  event.title = area.empty() ? *props.event : fmt::format("{} \u2014 {}", *props.event, area);
  event.category = "weather";
  event.source = fmt::format("NWS ({})", kWeatherDomain);
  // The root comes first, then a vocabulary theme matching it ("natgas" or "oil-supply"), so
  // events_instrument_from_tags would also settle on the root.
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
    // De-duplication is checked only after a row matched and uses the name in its original case,
    // so two "Hurricane Warning" alerts give one event.
    if (!names.insert(*feature.properties.event).second) continue;
    alerts.push_back(alert_event(feature, *row));
    // The scan stops at kMaxWeatherAlerts, so later matching alerts in the collection are not
    // read.
    if (alerts.size() == kMaxWeatherAlerts) break;
  }
  return alerts;
}


std::vector<CalendarEvent> calendar_convert(const std::vector<FfEvent>& rows) {
  std::vector<CalendarEvent> out;
  out.reserve(rows.size());
  for (const FfEvent& row : rows) {
    out.push_back({rfc3339_unix_seconds(row.date).value_or(0), row.country, row.title, row.impact,
                   row.forecast.value_or(""), row.previous.value_or("")});
  }
  return out;
}

Result<std::vector<CalendarEvent>> calendar_from_body(std::string_view body) {
  Result<std::vector<FfEvent>> rows = json_read_ff_event_list(body);
  if (!rows) return fail(std::string(rows.error()));
  return calendar_convert(*rows);
}

std::string_view chat_reply_content(const json::Value& reply) {
  const json::Value* choices = reply.find("choices");
  // Each step is checked for presence and type, so a reply of an unexpected shape yields an empty
  // view and not an error.
  if (choices == nullptr || choices->kind() != json::Kind::Array || choices->as_array().empty()) return {};
  const json::Value* message = choices->as_array().front().find("message");
  if (message == nullptr) return {};
  const json::Value* text = message->find("content");
  if (text == nullptr || text->kind() != json::Kind::String) return {};
  return text->as_string();
}

}  // namespace dk
