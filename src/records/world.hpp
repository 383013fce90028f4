#pragma once
// World monitoring: the weather-alert, economic-calendar and ADS-B replies as read, and the calendar and
// aircraft rows handed to the page.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/codec.hpp"

namespace dk {

// The details of one weather alert; sent is an RFC 3339 text. In the array form all three must be given.
struct Props {
  std::optional<std::string> event;
  std::optional<std::string> areaDesc;
  std::optional<std::string> sent;
};
constexpr auto describe_record(const Props*) {
  return json::record<Props>("Props", json::field("event", &Props::event), json::field("areaDesc", &Props::areaDesc),
                             json::field("sent", &Props::sent));
}

// One alert of the GeoJSON collection; geometry and type are skipped.
struct Feature {
  std::string id;
  Props properties;
};
constexpr auto describe_record(const Feature*) {
  return json::record<Feature>("Feature", json::field("id", &Feature::id),
                               json::field("properties", &Feature::properties));
}

struct AlertResp {
  std::vector<Feature> features;
};
constexpr auto describe_record(const AlertResp*) {
  return json::record<AlertResp>("AlertResp", json::field("features", &AlertResp::features));
}
inline Result<AlertResp> json_read_alert_resp(std::string_view body) { return json::read_json<AlertResp>(body); }

// One row of the weekly calendar; date is an RFC 3339 text with offset, read by the caller.
struct FfEvent {
  std::string title;
  std::string country;
  std::string date;
  std::string impact;
  std::optional<std::string> forecast;
  std::optional<std::string> previous;
};
constexpr auto describe_record(const FfEvent*) {
  using E = FfEvent;
  return json::record<E>("FfEvent", json::field("title", &E::title), json::field("country", &E::country),
                         json::field("date", &E::date), json::field("impact", &E::impact),
                         json::field("forecast", &E::forecast, json::kDefault),
                         json::field("previous", &E::previous, json::kDefault));
}
// The calendar body is one array of rows; one bad row rejects it.
inline Result<std::vector<FfEvent>> json_read_ff_event_list(std::string_view body) {
  return json::read_json<std::vector<FfEvent>>(body);
}

// One ADS-B reply. The aircraft entries stay untyped values, so an entry of any shape (even a number) never makes
// the reply unreadable; the caller picks fields out by key.
struct AdsbResp {
  std::vector<json::Value> ac;
};
constexpr auto describe_record(const AdsbResp*) {
  return json::record<AdsbResp>("AdsbResp", json::field("ac", &AdsbResp::ac, json::kDefault));
}
inline Result<AdsbResp> json_read_adsb_resp(std::string_view body) { return json::read_json<AdsbResp>(body); }

// One release of the economic calendar; forecast and previous are "" when there is none, never null.
struct CalendarEvent {
  std::int64_t time = 0;
  std::string currency;
  std::string title;
  std::string impact;
  std::string forecast;
  std::string previous;
};
constexpr auto describe_record(const CalendarEvent*) {
  using E = CalendarEvent;
  return json::record<E>("CalendarEvent", json::field("time", &E::time), json::field("currency", &E::currency),
                         json::field("title", &E::title), json::field("impact", &E::impact),
                         json::field("forecast", &E::forecast), json::field("previous", &E::previous));
}
inline std::string json_write_calendar_list(const std::vector<CalendarEvent>& rows) { return json::to_json(rows); }

// One aircraft of the map: degrees, metres and metres per second; category "bizjet", "airline" or "other".
struct Aircraft {
  std::string icao24;
  std::string callsign;
  double lat = 0;
  double lon = 0;
  double heading = 0;
  double altitude = 0;
  double velocity = 0;
  bool on_ground = false;
  std::string category;
};
constexpr auto describe_record(const Aircraft*) {
  using A = Aircraft;
  return json::record<A>("Aircraft", json::field("icao24", &A::icao24), json::field("callsign", &A::callsign),
                         json::field("lat", &A::lat), json::field("lon", &A::lon), json::field("heading", &A::heading),
                         json::field("altitude", &A::altitude), json::field("velocity", &A::velocity),
                         json::field("on_ground", &A::on_ground), json::field("category", &A::category));
}
inline std::string json_write_aircraft_list(const std::vector<Aircraft>& rows) { return json::to_json(rows); }

}  // namespace dk
