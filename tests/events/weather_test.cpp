// Weather alerts from reply bodies: the impact table, one alert per event name, the cap of 8, titles and times.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events/weather.hpp"

namespace dk {
namespace {

// Builds one feature with an id and properties.event. `extra` is spliced raw inside properties, so
// it must begin with a comma. No argument is escaped, so none may hold quotes or backslashes.
std::string feature(const std::string& id, const std::string& event, const std::string& extra = {}) {
  return "{\"id\":\"" + id + "\",\"properties\":{\"event\":\"" + event + "\"" + extra + "}}";
}

// Joins the features with commas, putting a comma before every feature but the first.
std::string collection(const std::vector<std::string>& features) {
  std::string out = "{\"type\":\"FeatureCollection\",\"features\":[";
  for (std::size_t k = 0; k < features.size(); ++k) out += (k ? "," : "") + features[k];
  return out + "]}";
}

// Each event is parsed alone in a one-feature collection. A mapped event yields one alert on the
// root instrument, with tags [root, "natgas"] for NG and [root, "oil-supply"] otherwise. An
// unmapped event yields an empty list, not an error.
TEST(WeatherAlerts, EventNamesMapToTheirRootImpactAndTags) {
  struct Case {
    std::string event;
    std::string root;  // empty: no alert
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"Freeze Warning", "NG", "heating demand + freeze-offs"},
      {"Hard Freeze Warning", "NG", "wellhead freeze-offs cut gas supply"},
      {"Tropical Storm Warning", "CL", "Gulf energy disruption risk"},
      {"Red Flag Warning", "CL", "wildfire risk near refining"},
      {"Excessive Heat Warning", "NG", "power & cooling demand spike"},
      {"Severe Thunderstorm Warning", "", ""},
  };
  for (const Case& c : cases) {
    auto alerts = weather_alerts_from_body(collection({feature("x", c.event)}));
    ASSERT_TRUE(alerts) << alerts.error();
    if (c.root.empty()) {
      EXPECT_TRUE(alerts->empty()) << c.event;
      continue;
    }
    ASSERT_EQ(alerts->size(), 1u) << c.event;
    const MarketEvent& a = alerts->front();
    EXPECT_EQ(a.instrument, c.root);
    EXPECT_EQ(a.reason, c.reason);
    EXPECT_EQ(a.tags, (std::vector<std::string>{c.root, c.root == "NG" ? "natgas" : "oil-supply"}));
    // The alert id is the feature id with "wx-" in front.
    EXPECT_EQ(a.id, "wx-x");
    EXPECT_EQ(a.category, "weather");
    EXPECT_EQ(a.quality, "hour");
    EXPECT_EQ(a.source, "NWS (weather.gov)");
  }
}

// The title takes only the first area of areaDesc, the text before ';' with its leading space
// trimmed, after an em dash. A null areaDesc leaves just the event name. 06:00 at -06:00 is 12:00
// UTC on 2025-01-20, which gives 1737374400. A sent time without an offset fails the strict reader
// and leaves time at 0.
TEST(WeatherAlerts, FirstAreaTitleAndSentTime) {
  auto alerts = weather_alerts_from_body(collection({
      feature("h", "Hurricane Warning", ",\"areaDesc\":\" Harris, TX; Galveston, TX\",\"sent\":\"2025-01-20T06:00:00-06:00\""),
      feature("b", "Blizzard Warning", ",\"areaDesc\":null,\"sent\":\"2025-01-20T06:00:00\""),
  }));
  ASSERT_TRUE(alerts) << alerts.error();
  ASSERT_EQ(alerts->size(), 2u);
  EXPECT_EQ((*alerts)[0].title, "Hurricane Warning \u2014 Harris, TX");
  EXPECT_EQ((*alerts)[0].time, 1737374400);
  EXPECT_EQ((*alerts)[1].title, "Blizzard Warning");
  EXPECT_EQ((*alerts)[1].time, 0);
}

// Ten names, each sent twice in a row, so only the first id of each name survives. The two
// hurricane names differ only in letter case and count as separate names, which makes wx-1 the
// second alert. The output is cut at eight alerts in arrival order.
TEST(WeatherAlerts, OnePerExactNameAndAtMostEight) {
  std::vector<std::string> features;
  const std::vector<std::string> names = {"Hurricane Warning", "hurricane warning", "Tropical Storm Watch",
                                          "Storm Surge Warning", "Hard Freeze Watch", "Freeze Warning",
                                          "Extreme Cold Warning", "Wind Chill Advisory", "Winter Storm Warning",
                                          "Blizzard Warning"};
  for (std::size_t k = 0; k < names.size(); ++k) {
    features.push_back(feature(std::to_string(k), names[k]));
    features.push_back(feature("dup" + std::to_string(k), names[k]));
  }
  // A feature without an event name does not make the parse fail.
  features.push_back("{\"id\":\"none\",\"properties\":{}}");
  auto alerts = weather_alerts_from_body(collection(features));
  ASSERT_TRUE(alerts) << alerts.error();
  ASSERT_EQ(alerts->size(), 8u);
  EXPECT_EQ((*alerts)[0].id, "wx-0");
  EXPECT_EQ((*alerts)[1].id, "wx-1");  // another letter case is another name
  EXPECT_EQ((*alerts)[7].id, "wx-7");
}

// The failing bodies are: empty, a bare array, a non-array features, a feature whose id is a
// number, and an object with no features.
TEST(WeatherAlerts, BodiesThatAreNoAlertCollectionFail) {
  for (const std::string body : {"", "[]", "{\"features\":{}}", "{\"features\":[{\"id\":1,\"properties\":{}}]}",
                                 "{\"type\":\"x\"}"}) {
    EXPECT_FALSE(weather_alerts_from_body(body)) << body;
  }
}

}  // namespace
}  // namespace dk
