/*
 * Pins the JSON writers and readers for news-side records: market events and the event archive,
 * calendar rows, aircraft, relevance verdicts cut from a model's answer, weather alerts, economic
 * calendar replies and ADS-B replies. Writer cases compare each writer's output with exact text.
 * Reader cases pass text through a function that returns either the record written back or "error:
 * " plus the reader's message. Because the record is written back, filled-in defaults show, so one
 * string comparison checks both outcomes. The local archive and verdicts helpers and
 * testing::outcome all take a string and return a string, which is what ReadCase's function
 * pointer needs.
 */
#include <gtest/gtest.h>

#include <limits>

#include "records/news.hpp"
#include "records/world.hpp"
#include "record_outcome.hpp"

namespace dk {
namespace {

using testing::outcome;

TEST(NewsRecords, Writers) {
  MarketEvent bare{"feed-1f", -5, "minute", "Tab\there \"quoted\" \\ \x01 / é", "energy", "Feed", {}, {}, {}, {}, {}};
  // full fills tags, instrument and reason. The archive writer gives the same shape as the list
  // writer, leaves the em dash unescaped, and still writes the empty url and summary as null.
  MarketEvent full{"wx-1", 1700000000, "hour", "Winter Storm Warning — Denver", "weather", "NWS", {"NG", "natgas"},
                   "NG", "gas demand", std::nullopt, std::nullopt};
  // An empty archive writes [], and the calendar writer keeps empty forecast and previous as ""
  // rather than null. In the aircraft list a NaN latitude writes as null, while zeros keep their
  // decimal point (0.0), as every double here does; integers such as time do not.
  testing::WriteCase cases[] = {
      {json_write_market_event_list({bare}),
       R"([{"id":"feed-1f","time":-5,"quality":"minute","title":"Tab\there \"quoted\" \\ \u0001 / é",)"
       R"("category":"energy","source":"Feed","tags":[],"instrument":null,"reason":null,"url":null,"summary":null}])"},
      {json_write_event_archive({full}),
       R"([{"id":"wx-1","time":1700000000,"quality":"hour","title":"Winter Storm Warning — Denver","category":"weather",)"
       R"("source":"NWS","tags":["NG","natgas"],"instrument":"NG","reason":"gas demand","url":null,"summary":null}])"},
      {json_write_event_archive({}), "[]"},
      {json_write_calendar_list({{1704979800, "USD", "CPI m/m", "High", "", ""}}),
       R"([{"time":1704979800,"currency":"USD","title":"CPI m/m","impact":"High","forecast":"","previous":""}])"},
      {json_write_aircraft_list({{"abc123", "DAL1", 40.5, -73.25, 271.5, 10972.8, 231.5, false, "airline"},
                                 {"def456", "", std::numeric_limits<double>::quiet_NaN(), 0, 0, 0, 0, true, "other"}}),
       R"([{"icao24":"abc123","callsign":"DAL1","lat":40.5,"lon":-73.25,"heading":271.5,"altitude":10972.8,)"
       R"("velocity":231.5,"on_ground":false,"category":"airline"},{"icao24":"def456","callsign":"","lat":null,)"
       R"("lon":0.0,"heading":0.0,"altitude":0.0,"velocity":0.0,"on_ground":true,"category":"other"}])"},
  };
  // EXPECT_EQ rather than ASSERT_EQ, so every mismatching writer is reported in one run.
  for (const auto& c : cases) EXPECT_EQ(c.written, c.expected);
}

// Reads text as an event archive and writes it straight back, so a success shows every field,
// defaults included. A failure returns "error: " and the reader's message with its line and
// column.
std::string archive(std::string_view text) {
  auto r = json_read_event_archive(text);
  return r ? json_write_event_archive(*r) : "error: " + r.error();
}

// relevance_json_array first cuts the array out of a free-form answer, and only then is the
// verdict list read, as strictly as any record. Prose around one array is dropped. With two arrays
// the read stops on trailing characters, and an answer with no usable array fails with the
// parser's own message.
std::string verdicts(std::string_view answer) {
  auto r = json_read_verdict_list(relevance_json_array(answer));
  return r ? json::to_json(*r) : "error: " + r.error();
}

// Expected write-back of a verdict that gave only i and relevant: the three lists default to []
// and instrument and reason to null, whether the input was an object or the two-element array
// form.
constexpr const char* kBareVerdict =
    R"([{"i":0,"relevant":false,"tickers":[],"themes":[],"tags":[],"instrument":null,"reason":null}])";

// AdsbResp reads both {} and [] as an empty ac list, keeps each entry as a raw value whose object
// keys are written sorted, and drops msg. AlertResp instead needs features and rejects an empty
// array as too short.
TEST(NewsRecords, Readers) {
  // Errors give a line and a column counted from 1, with the column on the last character of the
  // offending token. In {"time":1.0 that is the final 0 at column 21; a missing field is reported
  // at the closing brace, and empty input reports column 0. Objects ignore unknown keys such as
  // extra, confidence, type or severity, and missing optional fields take their defaults. A null
  // where a list is expected, a duplicate key, a missing required key, or an integer written as a
  // float, exponent or string fails. The array form is positional, and how short it may be differs
  // per record.
  testing::ReadCase cases[] = {
      // The archive: missing lists and optional texts default; anything damaged fails the whole file.
      {archive, R"([{"id":"a","time":1,"quality":"minute","title":"T","category":"c","source":"s","extra":{"x":[1]}}])",
       R"([{"id":"a","time":1,"quality":"minute","title":"T","category":"c","source":"s","tags":[],"instrument":null,)"
       R"("reason":null,"url":null,"summary":null}])"},
      {archive, R"([["a",-1,"minute","T","c","s",["CL"],null,null,"https://x",null]])",
       R"([{"id":"a","time":-1,"quality":"minute","title":"T","category":"c","source":"s","tags":["CL"],)"
       R"("instrument":null,"reason":null,"url":"https://x","summary":null}])"},
      {archive, R"([["a",-1,"minute","T","c","s",["CL"],null,null,null]])",
       "error: invalid length 10, expected struct MarketEvent with 11 elements at line 1 column 52"},
      {archive, R"([{"id":"a","time":1.0,"quality":"m","title":"T","category":"c","source":"s"}])",
       "error: invalid type: floating point `1.0`, expected i64 at line 1 column 21"},
      {archive, R"([{"id":"a","time":1e0,"quality":"m","title":"T","category":"c","source":"s"}])",
       "error: invalid type: floating point `1.0`, expected i64 at line 1 column 21"},
      {archive, R"([{"id":"a","time":"1","quality":"m","title":"T","category":"c","source":"s"}])",
       "error: invalid type: string \"1\", expected i64 at line 1 column 21"},
      {archive, R"([{"id":"a","time":1,"quality":"m","title":"T","category":"c","source":"s","tags":null}])",
       "error: invalid type: null, expected a sequence at line 1 column 85"},
      {archive, R"([{"id":"a","time":1,"quality":"m","title":"T","category":"c","source":"s","instrument":null}])",
       R"([{"id":"a","time":1,"quality":"m","title":"T","category":"c","source":"s","tags":[],"instrument":null,)"
       R"("reason":null,"url":null,"summary":null}])"},
      {archive, R"([{"id":"a","id":"b"}])", "error: duplicate field `id` at line 1 column 15"},
      {archive, R"([{"id":"a","time":1,"quality":"m","category":"c"}])", "error: missing field `title` at line 1 column 49"},
      {archive, "[] x", "error: trailing characters at line 1 column 4"},
      // Verdicts, cut out of the model's answer and read with no leniency.
      {verdicts, R"(Here you go:
[{"i":0,"relevant":true,"tickers":["CL"],"themes":["oil-supply"],"confidence":0.9,"reason":"supply cut"}]
Hope this helps!)",
       R"([{"i":0,"relevant":true,"tickers":["CL"],"themes":["oil-supply"],"tags":[],"instrument":null,)"
       R"("reason":"supply cut"}])"},
      {verdicts, R"([{"i":0,"relevant":false}])", kBareVerdict},
      {verdicts, R"([[0,false]])", kBareVerdict},
      {verdicts, R"([[0,false,["ES"],[],[],"ES"]])",
       R"([{"i":0,"relevant":false,"tickers":["ES"],"themes":[],"tags":[],"instrument":"ES","reason":null}])"},
      {verdicts, R"([[0]])", "error: invalid length 1, expected struct Verdict with 7 elements at line 1 column 4"},
      {verdicts, R"([[0,false,[],[],[],null,null,1]])", "error: trailing characters at line 1 column 30"},
      {verdicts, R"([{"i":0,"relevant":"true"}])",
       "error: invalid type: string \"true\", expected a boolean at line 1 column 25"},
      {verdicts, R"([{"i":0,"relevant":1}])", "error: invalid type: integer `1`, expected a boolean at line 1 column 20"},
      {verdicts, R"([{"i":"0","relevant":true}])", "error: invalid type: string \"0\", expected u64 at line 1 column 9"},
      {verdicts, R"([{"i":0.0,"relevant":true}])",
       "error: invalid type: floating point `0.0`, expected u64 at line 1 column 9"},
      {verdicts, R"([{"i":-1,"relevant":true}])", "error: invalid value: integer `-1`, expected u64 at line 1 column 8"},
      {verdicts, R"([{"i":0,"relevant":true,"tickers":null}])",
       "error: invalid type: null, expected a sequence at line 1 column 38"},
      {verdicts, R"([{"i":0,"relevant":true,"tickers":"CL"}])",
       "error: invalid type: string \"CL\", expected a sequence at line 1 column 38"},
      {verdicts, R"([{"i":0,"relevant":true,"reason":null}])", R"([{"i":0,"relevant":true,"tickers":[],"themes":[],)"
                                                              R"("tags":[],"instrument":null,"reason":null}])"},
      {verdicts, R"([{"relevant":true}])", "error: missing field `i` at line 1 column 18"},
      {verdicts, R"([{"i":3}])", "error: missing field `relevant` at line 1 column 8"},
      {verdicts, R"([{"i":0,"i":1,"relevant":true}])", "error: duplicate field `i` at line 1 column 11"},
      {verdicts, R"(first [{"i":0,"relevant":true}] then [{"i":1,"relevant":true}])",
       "error: trailing characters at line 1 column 27"},
      {verdicts, "I cannot judge these.", "error: expected value at line 1 column 1"},
      {verdicts, "", "error: EOF while parsing a value at line 1 column 0"},
      {verdicts, "] no [", "error: expected value at line 1 column 1"},
      // Weather alerts.
      {outcome<AlertResp>,
       R"({"type":"FeatureCollection","features":[{"id":"x","type":"Feature","geometry":null,)"
       R"("properties":{"areaDesc":"Denver; Boulder","severity":"Severe"}}]})",
       R"({"features":[{"id":"x","properties":{"event":null,"areaDesc":"Denver; Boulder","sent":null}}]})"},
      {outcome<AlertResp>, R"({"features":[]})", R"({"features":[]})"},
      {outcome<AlertResp>, R"({"type":"FeatureCollection"})", "error: missing field `features` at line 1 column 28"},
      {outcome<AlertResp>, R"({"features":[{"properties":{}}]})", "error: missing field `id` at line 1 column 30"},
      {outcome<AlertResp>, R"({"features":[{"id":"x","properties":null}]})",
       "error: invalid type: null, expected struct Props at line 1 column 40"},
      {outcome<AlertResp>, R"({"features":[{"id":"x"}]})", "error: missing field `properties` at line 1 column 23"},
      {outcome<AlertResp>, R"({"features":[["x",[null,null,null]]]})",
       R"({"features":[{"id":"x","properties":{"event":null,"areaDesc":null,"sent":null}}]})"},
      {outcome<AlertResp>, R"({"features":[["x",[null,null]]]})",
       "error: invalid length 2, expected struct Props with 3 elements at line 1 column 29"},
      {outcome<AlertResp>, R"([])", "error: invalid length 0, expected struct AlertResp with 1 element at line 1 column 2"},
      {outcome<AlertResp>, R"({"features":[["x"]]})",
       "error: invalid length 1, expected struct Feature with 2 elements at line 1 column 18"},
      // The economic calendar: forecast and previous may be missing; a number in them fails the whole reply.
      {outcome<std::vector<FfEvent>>, R"([{"title":"CPI","country":"USD","date":"soon","impact":"High","url":"x"}])",
       R"([{"title":"CPI","country":"USD","date":"soon","impact":"High","forecast":null,"previous":null}])"},
      {outcome<std::vector<FfEvent>>, R"([["CPI","USD","d","Low"]])",
       R"([{"title":"CPI","country":"USD","date":"d","impact":"Low","forecast":null,"previous":null}])"},
      {outcome<std::vector<FfEvent>>, R"([["CPI","USD","d"]])",
       "error: invalid length 3, expected struct FfEvent with 6 elements at line 1 column 18"},
      {outcome<std::vector<FfEvent>>, R"([{"title":"CPI","country":"USD","date":"d","impact":"High","forecast":3.1}])",
       "error: invalid type: floating point `3.1`, expected a string at line 1 column 73"},
      {outcome<std::vector<FfEvent>>, R"([{"title":"CPI","country":"USD","date":"d"}])",
       "error: missing field `impact` at line 1 column 43"},
      // ADS-B: entries stay values of any shape; ac itself must be a list, once.
      {outcome<AdsbResp>, "{}", R"({"ac":[]})"},
      {outcome<AdsbResp>, "[]", R"({"ac":[]})"},
      {outcome<AdsbResp>, R"({"ac":[{"hex":"abc","lat":40.5,"z":{"b":1,"a":2}},5,"x",null],"msg":"No error"})",
       R"({"ac":[{"hex":"abc","lat":40.5,"z":{"a":2,"b":1}},5,"x",null]})"},
      {outcome<AdsbResp>, R"({"ac":null})", "error: invalid type: null, expected a sequence at line 1 column 10"},
      {outcome<AdsbResp>, R"({"ac":[],"ac":[]})", "error: duplicate field `ac` at line 1 column 13"},
  };
  // Streaming the input after a failure names which case broke, since the cases carry no other
  // label.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.result) << c.text;
}

}  // namespace
}  // namespace dk
