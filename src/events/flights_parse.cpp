/*
 * Reads ADS-B reply elements into the map's Aircraft records. An element needs a numeric lat and
 * lon; altitude, ground speed, callsign, hex and track are taken when present, with feet and knots
 * turned into metres and metres per second. Each aircraft is classed bizjet by its type code,
 * airline by emitter category or callsign shape, and other otherwise. The military list
 * contributes only hexes. One pass's aircraft are gathered in an AircraftCollection that keeps one
 * record per hex until flights_collect turns it into a list.
 */
#include "events/flights_parse.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "core/text.hpp"

namespace dk {
namespace {

// 35000 ft becomes 10668 m.
constexpr double kFeetToMetres = 0.3048;
// 450 knots becomes about 231.5 m/s.
constexpr double kKnotsToMetresPerSecond = 0.514444;

// Matched exactly, case-sensitively, against the element's "t" by a linear search.
constexpr std::array<std::string_view, 59> kBizjetTypes = {
    "GLF2", "GLF3", "GLF4", "GLF5", "GLF6", "G150",  "GALX", "G280", "LJ35", "LJ40", "LJ45", "LJ55",
    "LJ60", "LJ70", "LJ75", "CL30", "CL35", "CL60",  "GL5T", "GLEX", "GL7T", "BD100", "CL350", "C25A",
    "C25B", "C25C", "C500", "C501", "C510", "C525",  "C526", "C550", "C551", "C560", "C56X", "C650",
    "C680", "C68A", "C700", "C750", "FA50", "F2TH",  "F900", "F2000", "FA7X", "FA8X", "E50P", "E55P",
    "E545", "E550", "E35L", "E55L", "H25B", "HA4T",  "PRM1", "BE40", "PC24", "HDJT", "SF50"};

// A key present with the wrong kind reads as absent, so a string "lat" drops the element just as a
// missing one does.
const json::Value* member(const json::Value& object, std::string_view key, json::Kind kind) {
  const json::Value* value = object.find(key);
  return value != nullptr && value->kind() == kind ? value : nullptr;
}

std::optional<double> number(const json::Value& object, std::string_view key) {
  const json::Value* value = member(object, key, json::Kind::Number);
  if (value == nullptr) return std::nullopt;
  return value->as_number().as_f64();
}

const std::string* text(const json::Value& object, std::string_view key) {
  const json::Value* value = member(object, key, json::Kind::String);
  return value != nullptr ? &value->as_string() : nullptr;
}

// Three upper-case ASCII letters then a digit: "BAW123" passes, "N123AB" fails at its second
// character, and anything shorter than four characters fails.
bool airline_callsign(std::string_view callsign) {
  if (callsign.size() < 4) return false;
  for (std::size_t k = 0; k < 3; ++k) {
    if (callsign[k] < 'A' || callsign[k] > 'Z') return false;
  }
  return callsign[3] >= '0' && callsign[3] <= '9';
}

}  // namespace

const std::array<QueryPoint, 24> kFlightQueryPoints = {{
    {39, -95},     {41, -75},     {41.9, -87.6},  {33.6, -84.4}, {33.9, -118.2}, {32.8, -96.8},
    {26.0, -80.3}, {51.5, 0.0},   {49.0, 2.5},    {48.5, 9.0},   {41.5, 2.5},    {52.2, 21.0},
    {41.0, 29.0},  {35.5, 139.6}, {37.5, 127.0},  {31.2, 121.5}, {22.5, 114.0},  {13.7, 100.5},
    {28.6, 77.2},  {1.35, 103.8}, {25.2, 55.3},   {-33.9, 151.2}, {-23.5, -46.6}, {19.4, -99.1},
}};

std::string flights_point_path(const QueryPoint& point) {
  return fmt::format("/point/{}/{}/250", point.lat, point.lon);
}

// Non-objects and elements without a numeric lat and lon give nothing; every other field is
// optional.
std::optional<Aircraft> flights_parse_aircraft(const json::Value& element) {
  if (!element.is_object()) return std::nullopt;
  const std::optional<double> lat = number(element, "lat");
  const std::optional<double> lon = number(element, "lon");
  if (!lat || !lon) return std::nullopt;
  Aircraft aircraft;
  aircraft.lat = *lat;
  aircraft.lon = *lon;
  // alt_baro is either the string "ground" or a number of feet; any other string leaves altitude
  // unset and on_ground false.
  if (const std::string* alt = text(element, "alt_baro"); alt != nullptr && *alt == "ground") {
    aircraft.on_ground = true;
  } else if (const std::optional<double> feet = number(element, "alt_baro")) {
    aircraft.altitude = *feet * kFeetToMetres;
  }
  if (const std::optional<double> knots = number(element, "gs")) aircraft.velocity = *knots * kKnotsToMetresPerSecond;
  // A valid UTF-8 callsign is trimmed of white space; one that is not valid is kept untrimmed.
  if (const std::string* flight = text(element, "flight"); flight != nullptr && is_valid_utf8(*flight)) {
    aircraft.callsign = std::string(trim_white_space(*flight));
  } else if (flight != nullptr) {
    aircraft.callsign = *flight;
  }
  std::string_view emitter;
  // Only a two-character category is used as the emitter; any other length leaves it empty.
  if (const std::string* category = text(element, "category"); category != nullptr && category->size() == 2) {
    emitter = *category;
  }
  const std::string* type = text(element, "t");
  // The type list is checked first, so a listed type is a bizjet even with an airline-shaped
  // callsign or an A3 to A5 category.
  if (type != nullptr && std::find(kBizjetTypes.begin(), kBizjetTypes.end(), *type) != kBizjetTypes.end()) {
    aircraft.category = "bizjet";
  } else if (emitter == "A3" || emitter == "A4" || emitter == "A5" || airline_callsign(aircraft.callsign)) {
    aircraft.category = "airline";
  } else {
    aircraft.category = "other";
  }
  // An aircraft without a string hex keeps an empty icao24, goes to the hexless list and is never
  // matched by the military set.
  if (const std::string* hex = text(element, "hex")) aircraft.icao24 = *hex;
  if (const std::optional<double> track = number(element, "track")) aircraft.heading = *track;
  return aircraft;
}

std::vector<Aircraft> flights_parse_reply(const std::vector<json::Value>& ac) {
  std::vector<Aircraft> out;
  out.reserve(ac.size());
  for (const json::Value& element : ac) {
    // The reply's order is kept, and dropped elements leave no gap.
    if (auto aircraft = flights_parse_aircraft(element)) out.push_back(std::move(*aircraft));
  }
  return out;
}

// Adds to the caller's set rather than replacing it; an element needs no position, only a string
// hex.
void flights_mil_hexes(const std::vector<json::Value>& ac, std::set<std::string, std::less<>>& hexes) {
  for (const json::Value& element : ac) {
    if (!element.is_object()) continue;
    if (const std::string* hex = text(element, "hex")) hexes.insert(*hex);
  }
}

// index_of_hex maps a hex to its slot in with_hex. Arrivals a, b, then a' give with_hex [a', b]:
// the repeat takes the first one's place.
void flights_add_aircraft(AircraftCollection& collection, Aircraft aircraft) {
  if (aircraft.icao24.empty()) {
    collection.without_hex.push_back(std::move(aircraft));
    return;
  }
  const auto [it, added] = collection.index_of_hex.try_emplace(aircraft.icao24, collection.with_hex.size());
  if (added) {
    collection.with_hex.push_back(std::move(aircraft));
  } else {
    collection.with_hex[it->second] = std::move(aircraft);
  }
}

// Aircraft with a hex come first, then hexless ones in arrival order.
std::vector<Aircraft> flights_collect(AircraftCollection collection) {
  std::vector<Aircraft> out = std::move(collection.with_hex);
  out.insert(out.end(), std::make_move_iterator(collection.without_hex.begin()),
             std::make_move_iterator(collection.without_hex.end()));
  return out;
}

Result<json::Value::Array> flights_reply_ac(std::string_view body) {
  // One pass of the record reader: the other keys are skipped without building values, a repeated ac is refused.
  Result<AdsbResp> reply = json_read_adsb_resp(body);
  // The reader's error text is passed on as this result's error.
  if (!reply) return fail(std::string(reply.error()));
  return std::move(reply->ac);
}

}  // namespace dk
