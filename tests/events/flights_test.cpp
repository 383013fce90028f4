// Aircraft: the reply fields as a table, and load_flights through the router against two loopback ADS-B services
// (failing points, empty and missing ac, duplicate hexes, the military list and its cache, the snapshot's ages,
// the 80 % rule, the cap, pacing and one poll at a time).
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "events/commands.hpp"
#include "events/flights.hpp"
#include "events/flights_parse.hpp"
#include "fakes/http_server.hpp"
#include "pipeline_support.hpp"

namespace dk::test {
namespace {

using namespace std::chrono_literals;

// Parses JSON and then an aircraft. A failure is recorded, but a default Aircraft is returned so
// the test keeps going.
Aircraft parse(std::string_view text) {
  auto value = json::Value::parse(text);
  EXPECT_TRUE(value) << text;
  auto aircraft = flights_parse_aircraft(*value);
  EXPECT_TRUE(aircraft) << text;
  return aircraft.value_or(Aircraft{});
}

// Ground speed 450 kn times 0.514444 gives 231.4998 m/s. 35000 ft times 0.3048 gives 10668 m.
// "ground" sets on_ground with altitude 0. The callsign is trimmed, and a missing hex gives an
// empty icao24.
TEST(FlightsParse, FieldsUnitsAndCategories) {
  const Aircraft ground = parse(R"({"hex":"abc","lat":1,"lon":2.5,"alt_baro":"ground","gs":450,"track":90.5})");
  EXPECT_TRUE(ground.on_ground);
  EXPECT_EQ(ground.altitude, 0);
  EXPECT_DOUBLE_EQ(ground.velocity, 231.4998);
  EXPECT_EQ(ground.heading, 90.5);
  EXPECT_EQ(ground.icao24, "abc");
  const Aircraft high = parse(R"({"lat":1,"lon":2,"alt_baro":35000,"flight":"  DAL12  "})");
  EXPECT_DOUBLE_EQ(high.altitude, 10668);
  EXPECT_FALSE(high.on_ground);
  EXPECT_EQ(high.callsign, "DAL12");
  EXPECT_EQ(high.icao24, "");

  // Category strings must match exactly: a lowercase type code or a category with a trailing space
  // falls to "other".
  const std::vector<std::pair<std::string, std::string>> categories = {
      {R"("t":"GLF5","flight":"ABC123")", "bizjet"},   {R"("t":"B738","flight":"ABC123")", "airline"},
      {R"("flight":"N12345","category":"A1")", "other"}, {R"("category":"A5")", "airline"},
      {R"("flight":"AB12C")", "other"},                {R"("t":"glf5")", "other"},
      {R"("category":"A3 ")", "other"},                {R"("flight":"ABCD")", "other"},
  };
  for (const auto& [fields, category] : categories) {
    EXPECT_EQ(parse("{\"lat\":0,\"lon\":0," + fields + "}").category, category) << fields;
  }
  // A string latitude, a missing longitude, an array, a number and null are all refused.
  for (const std::string_view bad : {R"({"lat":"1","lon":2})", R"({"lat":1})", "[1,2]", "7", "null"}) {
    EXPECT_FALSE(flights_parse_aircraft(json::Value::parse(bad).value())) << bad;
  }
}

// Coordinates print in their shortest form: 39 rather than 39.0, and 0 for a zero longitude.
TEST(FlightsParse, PointPathsUseShortNumbers) {
  EXPECT_EQ(flights_point_path(kFlightQueryPoints[0]), "/point/39/-95/250");
  EXPECT_EQ(flights_point_path(kFlightQueryPoints[2]), "/point/41.9/-87.6/250");
  EXPECT_EQ(flights_point_path(kFlightQueryPoints[7]), "/point/51.5/0/250");
  EXPECT_EQ(flights_point_path(kFlightQueryPoints[19]), "/point/1.35/103.8/250");
}

// A reply body reads as the AdsbResp record: ac absent is empty, ac named twice is refused like any repeated field.
TEST(FlightsParse, ReplyBodies) {
  // A top-level array is also accepted: [[1]] yields one item. The expected error texts pin the
  // line and column of the repeated or null ac.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"ac":[{"hex":"a"},7],"now":1})", "2"},
      {R"({"now":1})", "0"},
      {R"([[1]])", "1"},
      {R"({"ac":[{"hex":"a"}],"ac":[]})", "error: duplicate field `ac` at line 1 column 24"},
      {R"({"ac":[],"now":1,"ac":[{"hex":"a"}]})", "error: duplicate field `ac` at line 1 column 21"},
      {R"({"ac":null})", "error: invalid type: null, expected a sequence at line 1 column 10"},
  };
  for (const auto& [body, outcome] : cases) {
    const Result<json::Value::Array> ac = flights_reply_ac(body);
    EXPECT_EQ(ac ? std::to_string(ac->size()) : "error: " + std::string(ac.error()), outcome) << body;
  }
}

// Builds count aircraft with hexes prefix+index, all at lat 1, lon 2. For example, ac_json(2, "s")
// gives s0 and s1.
std::string ac_json(std::size_t count, std::string_view prefix = "h", std::size_t from = 0) {
  std::string out = "{\"ac\":[";
  for (std::size_t k = 0; k < count; ++k) {
    out += (k ? "," : "") + std::string("{\"hex\":\"") + std::string(prefix) + std::to_string(from + k) +
           "\",\"lat\":1,\"lon\":2}";
  }
  return out + "]}";
}

// One ADS-B service: scripted replies per path (default: an empty ac list), arrival times recorded.
struct Adsb {
  fakes::HttpServer server;
  // Guards replies and seen. The server calls answer on its own thread while the test reads and
  // scripts them.
  std::mutex mutex;
  std::map<std::string, fakes::Reply> replies;
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> seen;

  // Only /v2/mil and the query-point paths are routed to answer.
  Adsb() {
    auto handler = [this](const fakes::ReceivedRequest& r) { return answer(r); };
    server.on("GET", "/v2/mil", handler);
    for (const QueryPoint& point : kFlightQueryPoints) server.on("GET", "/v2" + flights_point_path(point), handler);
  }
  fakes::Reply answer(const fakes::ReceivedRequest& request) {
    std::lock_guard lock(mutex);
    seen.emplace_back(request.path, std::chrono::steady_clock::now());
    auto it = replies.find(request.path);
    // Paths with no scripted reply get an empty ac list, which is a success with no aircraft.
    return it != replies.end() ? it->second : fakes::Reply::json(200, "{\"ac\":[]}");
  }
  void script(const std::string& path, fakes::Reply reply) {
    std::lock_guard lock(mutex);
    replies[path] = std::move(reply);
  }
  std::vector<std::string> paths() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& [path, when] : seen) out.push_back(path);
    return out;
  }
  // The base ends in /v2, so the point paths and /mil append directly after it.
  std::string base() const { return server.base_url() + "/v2"; }
};

struct Flights : ::testing::Test {
  // Both services point at loopback with 500 ms timeouts and no pause between points. now() reads
  // a shared atomic offset added to a fixed one million seconds, so tests move time with advance()
  // instead of sleeping.
  Flights() {
    FlightsOptions options;
    options.primary_base = primary.base();
    options.second_base = second.base();
    options.mil_timeout = 500ms;
    options.point_timeout = 500ms;
    options.point_pause = 0ms;
    options.now = [clock = clock_seconds] {
      return std::chrono::steady_clock::time_point(std::chrono::seconds(1'000'000 + clock->load()));
    };
    set_flights_options(ctx, options);
    // The default military list on the primary excludes hex m1.
    primary.script("/v2/mil", fakes::Reply::json(200, R"({"ac":[{"hex":"m1"}]})"));
  }
  void advance(std::int64_t seconds) { *clock_seconds += seconds; }
  // Runs load_flights through the router and waits up to 60 s for the answer.
  Answer flights() { return call_and_wait(router, "load_flights", "{}", nullptr, 60s); }
  static std::vector<Aircraft> aircraft_of(const Answer& answer) {
    EXPECT_TRUE(answer.ok) << answer.text;
    auto read = json::read_json<std::vector<Aircraft>>(answer.text);
    return read ? *read : std::vector<Aircraft>{};
  }
  const std::string p1 = "/v2/point/39/-95/250";
  // p1 and p2 are the first two query points. The third is /v2/point/41.9/-87.6/250.
  const std::string p2 = "/v2/point/41/-75/250";

  std::shared_ptr<std::atomic<std::int64_t>> clock_seconds = std::make_shared<std::atomic<std::int64_t>>(0);
  Adsb primary;
  Adsb second;
  TestEnv env;
  Context ctx{env.lookup()};
  CommandRouter router = [this] {
    CommandRouter r;
    register_events_commands(r, ctx);
    return r;
  }();
};

// p2's only aircraft is m1, which the military list removes, leaving h0. The second service is
// never asked. 25 requests means /mil plus 24 points. At 100 s the snapshot answers without new
// requests; at 160 s, past 149 s, a new poll doubles the count to 50.
TEST_F(Flights, OneAircraftFromThePrimaryEndsThePollAndTheSnapshotAnswersFor149Seconds) {
  primary.script(p1, fakes::Reply::json(200, ac_json(1)));
  primary.script(p2, fakes::Reply::json(200, R"({"ac":[{"hex":"m1","lat":0,"lon":0}]})"));  // military
  const std::vector<Aircraft> got = aircraft_of(flights());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].icao24, "h0");
  EXPECT_TRUE(second.paths().empty());
  EXPECT_EQ(primary.paths().size(), 25u);
  EXPECT_EQ(primary.server.requests()[0].header("User-Agent"), "dravenkol/0.1 (war-room)");
  advance(100);
  EXPECT_EQ(aircraft_of(flights()).size(), 1u);
  EXPECT_EQ(primary.paths().size(), 25u);
  advance(60);
  EXPECT_EQ(aircraft_of(flights()).size(), 1u);
  EXPECT_EQ(primary.paths().size(), 50u);
}

// Three failing points in a row end the primary's pass after four requests. The second service
// then asks all 24 points starting at p1, without its /mil, and contributes 2 aircraft.
TEST_F(Flights, FailingPointsEndAPassAndTheSecondServiceStartsAtPointOneWithoutPause) {
  for (const std::string& path : {p1, p2, std::string("/v2/point/41.9/-87.6/250")}) {
    primary.script(path, fakes::Reply::text(500, "x"));
  }
  second.script("/v2/point/33.6/-84.4/250", fakes::Reply::json(200, ac_json(2, "s")));
  second.script(p2, fakes::Reply::json(200, "{\"other\":1}"));  // no ac: a success with nothing
  const std::vector<Aircraft> got = aircraft_of(flights());
  EXPECT_EQ(got.size(), 2u);
  const std::vector<std::string> asked = primary.paths();
  EXPECT_EQ(asked, (std::vector<std::string>{"/v2/mil", p1, p2, "/v2/point/41.9/-87.6/250"}));
  // The second service's /mil is not asked (the primary gave a list); its pass starts at point 1.
  ASSERT_EQ(second.paths().size(), 24u);
  EXPECT_EQ(second.paths()[0], p1);
}

// Points are paced only after a success. seen[0] is /mil and seen[1] is p1, so the gaps checked
// are p1 to p2, p2 to point 3 (no pause after the failure), and point 3 to point 4.
TEST_F(Flights, PointsArePacedWhileTheySucceed) {
  FlightsOptions options = flights_options(ctx);
  options.point_pause = 40ms;
  set_flights_options(ctx, options);
  primary.script(p1, fakes::Reply::json(200, ac_json(1)));
  primary.script(p2, fakes::Reply::text(503, "x"));
  ASSERT_TRUE(flights().ok);
  // The mutex is held because seen is read directly here.
  std::lock_guard lock(primary.mutex);
  ASSERT_EQ(primary.seen.size(), 25u);
  // /mil, p1 at once; p2 after the pause; point 3 right after the failed p2; point 4 after a pause again.
  EXPECT_GE(primary.seen[2].second - primary.seen[1].second, 40ms);
  EXPECT_LT(primary.seen[3].second - primary.seen[2].second, 40ms);
  EXPECT_GE(primary.seen[4].second - primary.seen[3].second, 40ms);
}

// Hex a appears at lat 1 and then at lat 2; the later report wins. Aircraft without a hex follow
// in arrival order. The bare 7 in the reply is skipped.
TEST_F(Flights, DuplicateHexesKeepTheLaterReportAndAircraftWithoutHexFollow) {
  primary.script(p1, fakes::Reply::json(200, R"({"ac":[{"hex":"a","lat":1,"lon":1},{"lat":5,"lon":5},7]})"));
  primary.script(p2, fakes::Reply::json(200, R"({"ac":[{"hex":"a","lat":2,"lon":2},{"lat":6,"lon":6}]})"));
  const std::vector<Aircraft> got = aircraft_of(flights());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].lat, 2);
  EXPECT_EQ(got[1].lat, 5);
  EXPECT_EQ(got[2].lat, 6);
}

// The repeated ac turns p1 into a failure. With p2 and point 3 also failing, the primary stops
// after four requests and the second service's s0 is the result.
TEST_F(Flights, APointReplyNamingAcTwiceIsAFailedPoint) {
  primary.script(p1, fakes::Reply::json(200, R"({"ac":[],"ac":[{"hex":"a","lat":1,"lon":1}]})"));
  for (const std::string& path : {p2, std::string("/v2/point/41.9/-87.6/250")}) {
    primary.script(path, fakes::Reply::text(500, "x"));
  }
  second.script(p1, fakes::Reply::json(200, ac_json(1, "s")));
  const std::vector<Aircraft> got = aircraft_of(flights());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].icao24, "s0");
  EXPECT_EQ(primary.paths().size(), 4u);  // the list, then three failed points end the pass
}

// Non-object entries and entries without a hex are ignored, leaving m1 and "". This is the two-hex
// set cited later.
TEST_F(Flights, TheMilitaryListItsCacheAndAnEmptyHex) {
  primary.script(p1, fakes::Reply::json(200, R"({"ac":[{"hex":"m1","lat":1,"lon":1},{"hex":"c","lat":1,"lon":1},{"lat":1,"lon":1}]})"));
  // An empty military hex excludes every aircraft without hex.
  primary.script("/v2/mil", fakes::Reply::json(200, R"({"ac":[{"hex":"m1"},{"hex":""},{"x":1},3]})"));
  std::vector<Aircraft> got = aircraft_of(flights());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].icao24, "c");

  // Both lists fail: the cached set still applies, with a warning.
  primary.script("/v2/mil", fakes::Reply::text(500, "x"));
  // The second service's {} counts as no military list here, even though a point reply without ac
  // counts as a success.
  second.script("/v2/mil", fakes::Reply::json(200, "{}"));
  // 200 s pushes the earlier snapshot past its age, so the next call polls again.
  advance(200);
  log::Capture capture;
  got = aircraft_of(flights());
  EXPECT_EQ(got.size(), 1u);
  EXPECT_NE(capture.text().find("[flights][WARN] mil list fetch failed \u2014 using the cached exclusion set (2 hexes)"),
            std::string::npos)
      << capture.text();
}

// The primary's list is not JSON and the second's hangs, bounded by mil_timeout. m1 is therefore
// not removed.
TEST_F(Flights, NoMilitaryListAndNoCacheRunsUnfiltered) {
  primary.script("/v2/mil", fakes::Reply::text(200, "not json"));
  fakes::Reply hang;
  hang.hang = true;
  second.script("/v2/mil", hang);
  primary.script(p1, fakes::Reply::json(200, R"({"ac":[{"hex":"m1","lat":1,"lon":1}]})"));
  log::Capture capture;
  EXPECT_EQ(aircraft_of(flights()).size(), 1u);
  EXPECT_NE(capture.text().find("[flights][WARN] mil list unavailable and no cache yet \u2014 this cycle has NO military filter"),
            std::string::npos)
      << capture.text();
}

// A poll with no aircraft fails. A call 60 s later fails as throttled without any request, so the
// count stays at 25. At 160 s a new poll succeeds with 3. After 200 s more, an empty poll still
// answers with those 3, and so does a throttled call 60 s later.
TEST_F(Flights, AFailedPollThrottlesAndThenAnswersFromARecentSnapshotOrFails) {
  EXPECT_EQ(flights(), error("no aircraft from community ADS-B feeds"));
  advance(60);
  EXPECT_EQ(flights(), error("ADS-B feeds throttled/unreachable"));
  const std::size_t asked = primary.paths().size();
  EXPECT_EQ(asked, 25u);
  advance(100);
  primary.script(p1, fakes::Reply::json(200, ac_json(3)));
  EXPECT_EQ(aircraft_of(flights()).size(), 3u);
  // Stale (over 149 s) but recent: the next poll fails and answers with the stored list.
  advance(200);
  primary.script(p1, fakes::Reply::json(200, "{\"ac\":[]}"));
  EXPECT_EQ(aircraft_of(flights()).size(), 3u);
  advance(60);
  EXPECT_EQ(aircraft_of(flights()).size(), 3u);  // throttled, recent snapshot
}

// 1000 aircraft are stored. 799 is below 80 % of 1000, so the stored 1000 stay. Exactly 800
// replaces them. 9000 is cut to 8000. Each step advances 300 s so a new poll runs.
TEST_F(Flights, EightyPercentRuleAndTheCap) {
  struct Step {
    std::size_t gathered;
    std::size_t answered;
  };
  primary.script(p1, fakes::Reply::json(200, ac_json(1000)));
  EXPECT_EQ(aircraft_of(flights()).size(), 1000u);
  const std::vector<Step> steps = {{799, 1000}, {800, 800}, {9000, 8000}};
  for (const Step& step : steps) {
    advance(300);
    primary.script(p1, fakes::Reply::json(200, ac_json(step.gathered)));
    EXPECT_EQ(aircraft_of(flights()).size(), step.answered) << step.gathered;
  }
}

// p1 is delayed 300 ms while two callers start together. Both receive the same 2 aircraft, and p1
// is requested once, so the second caller waits for the running poll instead of starting its own.
TEST_F(Flights, CallersDuringAPollWaitAndAnswerFromItsSnapshot) {
  fakes::Reply slow = fakes::Reply::json(200, ac_json(2));
  slow.delay = 300ms;
  primary.script(p1, slow);
  auto first = std::async(std::launch::async, [&] { return flights(); });
  auto second_call = std::async(std::launch::async, [&] { return flights(); });
  EXPECT_EQ(aircraft_of(first.get()).size(), 2u);
  EXPECT_EQ(aircraft_of(second_call.get()).size(), 2u);
  std::size_t p1_count = 0;
  for (const std::string& path : primary.paths()) p1_count += path == p1;
  EXPECT_EQ(p1_count, 1u);
}

}  // namespace
}  // namespace dk::test
