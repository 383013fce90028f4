/*
 * Drives load_forecast and probe_kronos against a fake sidecar at the configured Kronos URL. The
 * forecast body is pinned to a golden file. The returned bars are passed on in the sidecar's
 * order, with numbers written as doubles. HTTP and decoding failures become the command's error,
 * malformed arguments send nothing, and each health reply maps to one fixed sentence.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ai/forecast.hpp"
#include "support.hpp"

namespace dk {
namespace {

using test::error;
using test::ok;
using test::Answer;
using ForecastTest = test::AiFixture;

// A negative time and a zero volume check that bars are sent exactly as given.
constexpr std::string_view kArgs =
    R"({"candles":[{"time":1700000000,"open":1,"high":2.5,"low":0.5,"close":1.25,"volume":10},)"
    R"({"time":-60,"open":5000.25,"high":5001,"low":4999.75,"close":5000.5,"volume":0}],"horizon":12})";

TEST_F(ForecastTest, BodyPinnedAndBarsPassedOnAsTheyCame) {
  fakes::HttpServer server;
  server.on("POST", "/forecast",
            fakes::Reply::json(200, R"({"model":"kronos","forecast":[{"time":5,"open":1,"high":1,"low":1,"close":1,)"
                                    R"("volume":1},{"time":2,"open":2.5,"high":2,"low":3,"close":2,"volume":0}]})"));
  // Even with the trailing "//", the request reaches "/forecast", and it carries no Authorization
  // header.
  config_set_kronos_url(ctx, server.base_url() + "//");
  EXPECT_EQ(call("load_forecast", kArgs),
            ok(R"([{"time":5,"open":1.0,"high":1.0,"low":1.0,"close":1.0,"volume":1.0},)"
               R"({"time":2,"open":2.5,"high":2.0,"low":3.0,"close":2.0,"volume":0.0}])"));
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/forecast");
  EXPECT_EQ(server.requests()[0].body, test::golden("forecast.json"));
  EXPECT_EQ(server.requests()[0].header("Authorization"), std::nullopt);
}

TEST_F(ForecastTest, RepliesAndFailures) {
  fakes::HttpServer server;
  config_set_kronos_url(ctx, server.base_url());
  const std::string url = server.url("/forecast");
  // An empty forecast on a 200 gives "[]". A 500 is an error even though its body is a valid
  // forecast.
  const std::pair<fakes::Reply, Answer> cases[] = {
      {fakes::Reply::json(200, R"({"forecast":[]})"), ok("[]")},
      {fakes::Reply::json(500, R"({"forecast":[]})"),
       error(fmt::format("HTTP status server error (500 Internal Server Error) for url ({})", url))},
  };
  for (const auto& [reply, expected] : cases) {
    server.on("POST", "/forecast", reply);
    EXPECT_EQ(call("load_forecast", kArgs), expected) << reply.body;
  }
  // A body without the "forecast" key fails to decode, and the error text names that field.
  server.on("POST", "/forecast", fakes::Reply::json(200, R"({"bars":[]})"));
  const Answer missing = call("load_forecast", kArgs);
  EXPECT_FALSE(missing.ok);
  EXPECT_TRUE(missing.text.starts_with("error decoding response body: ")) << missing.text;
  EXPECT_NE(missing.text.find("forecast"), std::string::npos) << missing.text;
}

TEST_F(ForecastTest, MalformedArgumentsSendNothing) {
  fakes::HttpServer server;
  config_set_kronos_url(ctx, server.base_url());
  // The bad arguments are a candle without volume, a negative horizon, a fractional horizon and a
  // missing horizon. Each is refused before any request.
  for (const char* bad : {R"({"candles":[{"time":1,"open":1,"high":1,"low":1,"close":1}],"horizon":1})",
                          R"({"candles":[],"horizon":-1})", R"({"candles":[],"horizon":1.5})", R"({"candles":[]})"}) {
    EXPECT_FALSE(call("load_forecast", bad).ok) << bad;
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(ForecastTest, TheSixHealthSentences) {
  fakes::HttpServer server;
  config_set_kronos_url(ctx, server.base_url());
  // Only an object whose "installed" is JSON true reads as ready. The string "true", an empty
  // object and an array read as not installed, and non-JSON reads as odd. Any non-200 status is
  // reported with its code, whatever the body holds.
  const std::pair<fakes::Reply, const char*> replies[] = {
      {fakes::Reply::json(200, R"({"installed":true,"device":"cpu"})"), "Connected \u2014 Kronos ready"},
      {fakes::Reply::json(200, R"({"installed":"true"})"), "Sidecar up, but Kronos not installed (pip install)"},
      {fakes::Reply::json(200, R"({})"), "Sidecar up, but Kronos not installed (pip install)"},
      {fakes::Reply::json(200, R"([true])"), "Sidecar up, but Kronos not installed (pip install)"},
      {fakes::Reply::text(200, "ok"), "Sidecar responded oddly"},
      {fakes::Reply::json(404, R"({"installed":true})"), "Sidecar returned HTTP 404"},
      {fakes::Reply::json(503, ""), "Sidecar returned HTTP 503"},
  };
  for (const auto& [reply, sentence] : replies) {
    server.on("GET", "/health", reply);
    EXPECT_EQ(call("probe_kronos"), ok(json::Value(sentence).dump())) << reply.body;
  }
  config_set_kronos_url(ctx, fmt::format("http://127.0.0.1:{}", test::closed_port()));
  EXPECT_EQ(call("probe_kronos"), ok(R"x("No Kronos sidecar (start agent/kronos_server.py)")x"));
  fakes::Reply hang;
  // The hanging reply never answers, so the 150 ms health timeout gives the timeout sentence
  // instead of waiting.
  hang.hang = true;
  server.on("GET", "/health", hang);
  config_set_kronos_url(ctx, server.base_url());
  change_options([](AiOptions& o) { o.health_timeout = std::chrono::milliseconds(150); });
  EXPECT_EQ(call("probe_kronos"), ok(R"("Timed out reaching the Kronos sidecar")"));
}

}  // namespace
}  // namespace dk
