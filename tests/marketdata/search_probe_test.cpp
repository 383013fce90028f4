// The symbol search and the Polygon key probe through the command interface against the HTTPS fake.
#include <gtest/gtest.h>

#include <string>

#include "fakes/http_server.hpp"
#include "support.hpp"
#include "support/loopback.hpp"

namespace dk {
namespace {

using test::error;
using test::ok;

struct SearchProbeTest : test::MarketFixture {
  // The Polygon base and the symbol search base both point at one TLS fake. The options are set
  // again to replace those the base fixture already applied. web is built before this body runs,
  // because members are initialised before the constructor body.
  SearchProbeTest() {
    options.symbol_search_base = web.base_url();
    options.polygon_base = web.base_url();
    options.search_timeout = std::chrono::seconds(10);
    set_marketdata_options(ctx, options);
  }
  fakes::HttpServer web{fakes::HttpServer::Options{.tls = true}};
};

TEST_F(SearchProbeTest, ABlankQuerySendsNothing) {
  // The query is tab, spaces and an ideographic space (U+3000), which trim to nothing. The result
  // is an empty list with no request.
  EXPECT_EQ(call("search_symbols", R"({"query":" \t\u3000 "})"), ok("[]"));
  EXPECT_EQ(web.request_count(), 0u);
}

TEST_F(SearchProbeTest, SendsTheTrimmedQueryFormEncodedWithItsUserAgent) {
  web.on("GET", "/v1/finance/search", fakes::Reply::json(200, R"({"quotes":[]})"));
  // Surrounding spaces are trimmed before encoding.
  EXPECT_EQ(call("search_symbols", R"({"query":"  aapl  "})"), ok("[]"));
  // A space in the query is sent as '+'.
  EXPECT_EQ(call("search_symbols", R"({"query":"abc def"})"), ok("[]"));
  // '&', '=', '/' and '~' are percent-encoded, and é goes out as its two UTF-8 bytes, so the query
  // cannot break the URL.
  EXPECT_EQ(call("search_symbols", R"({"query":"a&b=c/é~"})"), ok("[]"));
  const auto requests = web.requests();
  ASSERT_EQ(requests.size(), 3u);
  // Every search carries the same fixed counts and fuzzy flag after the query.
  const std::string tail = "&quotesCount=12&newsCount=0&listsCount=0&enableFuzzyQuery=false";
  EXPECT_EQ(requests[0].target, "/v1/finance/search?q=aapl" + tail);
  EXPECT_EQ(requests[1].target, "/v1/finance/search?q=abc+def" + tail);
  EXPECT_EQ(requests[2].target, "/v1/finance/search?q=a%26b%3Dc%2F%C3%A9%7E" + tail);
  // A fixed browser-like User-Agent goes with searches. The Polygon probe sends none.
  EXPECT_EQ(requests[0].header("User-Agent"), "Mozilla/5.0 (dravenkol)");
}

TEST_F(SearchProbeTest, KeepsStocksAndFundsWithShortLetterTickers) {
  web.on("GET", "/v1/finance/search", fakes::Reply::json(200, R"({"quotes":[
    {"symbol":"xyz","quoteType":"ETF","shortname":"Example Fund"},
    {"symbol":"EXH","quoteType":"EQUITY","longname":"Example Holdings Inc.","shortname":"Example"},
    {"symbol":"EMP","quoteType":"EQUITY","longname":"","shortname":"Example"},
    {"symbol":"NON","quoteType":"EQUITY"},
    {"symbol":"AB.C","quoteType":"EQUITY"},
    {"symbol":"ABC-USD","quoteType":"EQUITY"},
    {"symbol":"ABCDEF","quoteType":"EQUITY"},
    {"symbol":"","quoteType":"EQUITY"},
    {"quoteType":"EQUITY"},
    {"symbol":"LOW","quoteType":"equity"},
    {"symbol":"BTC","quoteType":"CRYPTOCURRENCY"},
    {"symbol":"MUT","quoteType":"MUTUALFUND"},
    {"symbol":"NOT"},
    {"symbol":"ǆa","quoteType":"EQUITY"}
  ],"news":[]})"));
  // Kept: the ETF and the three EQUITY rows with short letter-only symbols. "xyz" is upper-cased,
  // and EQUITY shows as "Stock". A present longname wins, even an empty one, which then falls back
  // to the symbol, as EMP shows. Dropped: dots, dashes, six letters, an empty or missing symbol, a
  // non-ASCII letter, a lowercase or missing quoteType, crypto and mutual funds.
  EXPECT_EQ(call("search_symbols", R"({"query":"ex"})"),
            ok(R"([{"symbol":"XYZ","name":"Example Fund","kind":"ETF"},)"
               R"({"symbol":"EXH","name":"Example Holdings Inc.","kind":"Stock"},)"
               R"({"symbol":"EMP","name":"EMP","kind":"Stock"},{"symbol":"NON","name":"NON","kind":"Stock"}])"));
  // A body with no "quotes" at all is an empty result, not an error.
  web.on("GET", "/v1/finance/search", fakes::Reply::json(200, "{}"));
  EXPECT_EQ(call("search_symbols", R"({"query":"ex"})"), ok("[]"));
}

TEST_F(SearchProbeTest, AFailedStatusOrBodyFailsTheCall) {
  web.on("GET", "/v1/finance/search", fakes::Reply::text(500, "down"));
  const auto status = call("search_symbols", R"({"query":"x"})");
  EXPECT_FALSE(status.ok);
  // A failing status surfaces the HTTP client's own status text as the call's error.
  EXPECT_TRUE(status.text.starts_with("HTTP status server error (500 Internal Server Error)")) << status.text;
  web.on("GET", "/v1/finance/search", fakes::Reply::json(200, R"({"quotes":{}})"));
  const auto body = call("search_symbols", R"({"query":"x"})");
  EXPECT_FALSE(body.ok);
  // "quotes" present but not an array fails decoding, unlike a missing "quotes".
  EXPECT_TRUE(body.text.starts_with("error decoding response body: ")) << body.text;
}

TEST_F(SearchProbeTest, TheProbeTurnsEachOutcomeIntoItsSentence) {
  EXPECT_EQ(call("probe_polygon"), ok(R"("No key set")"));
  // A key of only spaces counts as no key.
  env.set("POLYGON_API_KEY", "   ");
  EXPECT_EQ(call("probe_polygon"), ok(R"("No key set")"));
  EXPECT_EQ(web.request_count(), 0u);
  env.set("POLYGON_API_KEY", "pk-test");
  struct Case {
    int status;
    std::string sentence;
  };
  // The sentence depends on the status alone, since every reply body is "not json". Any status
  // without its own sentence is reported by number.
  for (const Case& c : {Case{200, "Connected \u2014 real stocks & FX"}, Case{204, "Connected \u2014 real stocks & FX"},
                        Case{401, "Rejected \u2014 check the Polygon key"}, Case{403, "Rejected \u2014 check the Polygon key"},
                        Case{429, "Rate-limited \u2014 free tier is 5/min, try again shortly"},
                        Case{404, "Polygon returned HTTP 404"}, Case{500, "Polygon returned HTTP 500"}}) {
    SCOPED_TRACE(c.status);
    // The path's from and to dates cover seven days ending on the fake wall clock's day.
    web.on("GET", "/v2/aggs/ticker/AAPL/range/1/day/2026-12-10/2026-12-17", fakes::Reply::text(c.status, "not json"));
    EXPECT_EQ(call("probe_polygon"), ok("\"" + c.sentence + "\""));
  }
  const auto last = web.requests().back();
  // The probe asks for a single adjusted bar.
  EXPECT_EQ(last.target, "/v2/aggs/ticker/AAPL/range/1/day/2026-12-10/2026-12-17?adjusted=true&limit=1");
  EXPECT_EQ(last.header("Authorization"), "Bearer pk-test");
  // The key goes as a bearer token, and no User-Agent is added.
  EXPECT_EQ(last.header("User-Agent"), std::nullopt);
}

TEST_F(SearchProbeTest, TheProbeTellsItsTimeOutFromAnUnreachableService) {
  env.set("POLYGON_API_KEY", "pk-test");
  // The stalled reply never answers. A 300 ms probe limit turns that into the timeout sentence,
  // told apart from a refused connection.
  options.probe_timeout = std::chrono::milliseconds(300);
  set_marketdata_options(ctx, options);
  fakes::Reply stall;
  stall.hang = true;
  web.on("GET", "/v2/aggs/ticker/AAPL/range/1/day/2026-12-10/2026-12-17", stall);
  EXPECT_EQ(call("probe_polygon"), ok(R"("Timed out reaching Polygon")"));
  // A closed local port refuses the connection, which maps to the network/offline sentence.
  options.polygon_base = "https://127.0.0.1:" + std::to_string(test::closed_port());
  set_marketdata_options(ctx, options);
  EXPECT_EQ(call("probe_polygon"), ok(R"x("Could not reach Polygon (network/offline)")x"));
}

TEST_F(SearchProbeTest, TheProbeAsksForTheLastSevenDays) {
  env.set("POLYGON_API_KEY", "pk-test");
  // At 00:59 and at 23:59 of the same day the same seven-day path is asked for, so the dates
  // follow the calendar day of the clock, not its hour.
  for (const int hour : {0, 23}) {
    *wall.now = std::chrono::sys_days{std::chrono::year{2024} / 1 / 8} + std::chrono::hours(hour) + std::chrono::minutes(59);
    web.on("GET", "/v2/aggs/ticker/AAPL/range/1/day/2024-01-01/2024-01-08", fakes::Reply::json(200, "{}"));
    EXPECT_EQ(call("probe_polygon"), ok("\"Connected \u2014 real stocks & FX\""));
  }
}

}  // namespace
}  // namespace dk
