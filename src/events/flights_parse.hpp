#pragma once
// The aircraft of ADS-B replies as the map shows them: fields picked out of each reply element, the military list's
// hexes, one aircraft per hex with the later report winning, and the fixed query points. No network here (the fuzz
// target and the benchmark use it alone).
#include <array>
#include <unordered_map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "records/json_value.hpp"
#include "records/world.hpp"

namespace dk {

struct QueryPoint {
  double lat;
  double lon;
};
extern const std::array<QueryPoint, 24> kFlightQueryPoints;

// "/point/39/-95/250": each number in its shortest form, no trailing ".0".
std::string flights_point_path(const QueryPoint& point);

// The ac list of one reply body, read by the AdsbResp record (absent: empty; named twice: "duplicate field `ac`").
Result<json::Value::Array> flights_reply_ac(std::string_view body);

std::optional<Aircraft> flights_parse_aircraft(const json::Value& element);
std::vector<Aircraft> flights_parse_reply(const std::vector<json::Value>& ac);
void flights_mil_hexes(const std::vector<json::Value>& ac, std::set<std::string, std::less<>>& hexes);

// One pass's aircraft: by hex (the later report replaces the earlier, in the place of the first), and those
// without hex in arrival order.
struct AircraftCollection {
  std::vector<Aircraft> with_hex;
  std::unordered_map<std::string, std::size_t> index_of_hex;
  std::vector<Aircraft> without_hex;
};
void flights_add_aircraft(AircraftCollection& collection, Aircraft aircraft);
std::vector<Aircraft> flights_collect(AircraftCollection collection);

}  // namespace dk
