// The sources the routes ask over the wire, against loopback fakes: Polygon's aggregates and Alpaca's bars over
// TLS, Databento's historical interface through the real one-minute and daily fetches; the conversions and the
// path segment rule; and no key or secret in the log or the answers.
#include <gtest/gtest.h>

#include "history/vendor_bars.hpp"
#include "support.hpp"

namespace dk {
namespace {

using fakes::dbn_ohlcv;
using fakes::FakeDatabento;
using fakes::Reply;
using test::Answer;
using test::error;
using test::ok;

// Checks each over-the-wire bar source from the route side. A command goes through the router, the
// route picks a vendor, and the test reads back three things: the answer, the requests the TLS
// fake recorded, and the log lines captured under "app_lib" or "databento". Polygon and Alpaca
// replies are registered per path on the shared vendor server, and a test may register a path
// again to change its reply between calls. Alpaca is switched on by replacing the source table's
// connection, credential and status-check entries, and Databento is driven through its range fake.
// The last two tests call the conversions and the segment rule directly, without the fixture.
constexpr const char* kPolygonPath = "/v2/aggs/ticker/C:EURUSD/range/1/minute/2026-12-10/2026-12-17";
// The first bar's time ends in 999 ms and the second bar has zero volume. The expected candles
// therefore show milliseconds truncated to whole seconds (1797430000999 → 1797430000) and zero
// volume kept as 0.0.
constexpr const char* kPolygonBody =
    R"({"ticker":"C:EURUSD","results":[{"o":1.1,"h":1.2,"l":1.0,"c":1.15,"v":10,"t":1797430000999},)"
    R"({"o":1.15,"h":1.25,"l":1.1,"c":1.2,"v":0,"t":1797430060000}],"status":"OK"})";
constexpr const char* kPolygonCandles =
    R"([{"time":1797430000,"open":1.1,"high":1.2,"low":1.0,"close":1.15,"volume":10.0},)"
    R"({"time":1797430060,"open":1.15,"high":1.25,"low":1.1,"close":1.2,"volume":0.0}])";

struct VendorTest : test::HistoryFixture {
  // Sends only the symbol, so no days field reaches the route.
  Answer history(const std::string& symbol) { return call("load_history", R"({"symbol":")" + symbol + "\"}"); }
  std::vector<std::string> app_lines() const { return test::lines_of(capture, "app_lib"); }

  // Alpaca connected with the given pairs; the status check passes 2xx and names any other status.
  void connect_alpaca(AlpacaStore store) {
    sources.alpaca_is_connected = [](Context&) { return true; };
    sources.alpaca_load_creds = [store](Context&) { return store; };
    sources.alpaca_check_response = [](const HttpResponse& r) -> Result<void> {
      if (r.is_success()) return {};
      return fail("Alpaca returned " + std::to_string(r.status));
    };
    set_history_sources(ctx, sources);
  }

  log::Capture capture;
};

TEST_F(VendorTest, PolygonRequestAndReplyAsTheVendorSeesThem) {
  // The key is set with spaces around it, and the Authorization header below carries it without
  // them, so the source trims the key before use.
  env.set("POLYGON_API_KEY", " poly-key ");
  // The reply is registered on the bare path, while the recorded target also carries adjusted,
  // sort and limit in its query.
  vendors.on("GET", kPolygonPath, Reply::json(200, kPolygonBody));
  EXPECT_EQ(history("fx:EURUSD"), ok(kPolygonCandles));
  ASSERT_EQ(vendors.request_count(), 1u);
  const fakes::ReceivedRequest r = vendors.requests().front();
  EXPECT_EQ(r.target, std::string(kPolygonPath) + "?adjusted=true&sort=asc&limit=50000");
  EXPECT_EQ(r.header("Authorization"), "Bearer poly-key");
  // Only the success line appears, so no source tried earlier logged a failure for this symbol.
  EXPECT_EQ(app_lines(), (std::vector<std::string>{"INFO load_history fx:EURUSD: 2 bars from polygon"}));
}

TEST_F(VendorTest, PolygonFailuresFallThroughWithTheirWords) {
  env.set("POLYGON_API_KEY", "poly-key");
  const std::string path = "/v2/aggs/ticker/X:BTCUSD/range/1/minute/2026-12-10/2026-12-17";
  // resultsCount 0 with no results list counts as an empty answer and is logged at INFO, not as a
  // failure.
  vendors.on("GET", path, Reply::json(200, R"({"status":"OK","resultsCount":0})"));
  // No later source yields bars here, so the caller sees only the generic no-history error, and
  // the vendor's reason reaches only the log.
  EXPECT_EQ(history("crypto:BTCUSD"), error("no history for crypto:BTCUSD"));
  vendors.on("GET", path, Reply::json(403, R"({"status":"NOT_AUTHORIZED"})"));
  EXPECT_EQ(history("crypto:BTCUSD"), error("no history for crypto:BTCUSD"));
  // results as an object rather than a list fails decoding, which gives the third log line.
  vendors.on("GET", path, Reply::json(200, R"({"results":{"o":1}})"));
  EXPECT_EQ(history("crypto:BTCUSD"), error("no history for crypto:BTCUSD"));
  const auto lines = app_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "INFO load_history crypto:BTCUSD: polygon returned 0 bars, falling back");
  EXPECT_TRUE(lines[1].starts_with("WARN load_history crypto:BTCUSD: polygon failed (HTTP status client error "
                                   "(403 Forbidden) for url"))
      << lines[1];
  EXPECT_TRUE(lines[2].starts_with("WARN load_history crypto:BTCUSD: polygon failed (error decoding response body:"))
      << lines[2];
}

TEST_F(VendorTest, SymbolsGoInAsOnePathSegment) {
  env.set("POLYGON_API_KEY", "poly-key");
  // The text after "stock:" goes in as one segment: '/', '?', '=' and '#' are percent-encoded, so
  // the symbol cannot add path levels, a query or a fragment.
  vendors.on("GET", "/v2/aggs/ticker/BRK%2FB%3Fx%3D1%23/range/1/minute/2026-12-10/2026-12-17",
             Reply::json(200, kPolygonBody));
  EXPECT_EQ(history("stock:BRK/B?x=1#"), ok(kPolygonCandles));
  // A dot segment or nothing would name another resource: the source fails without a request.
  for (const char* symbol : {"stock:", "stock:.", "stock:.."}) {
    EXPECT_EQ(history(symbol), error(std::string("no history for ") + symbol));
  }
  EXPECT_EQ(vendors.request_count(), 1u);
  const auto lines = app_lines();
  // The four lines are one INFO for the encoded symbol and one WARN for each refused symbol, the
  // empty one coming first.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "WARN load_history stock:: polygon failed (not a usable symbol (empty, \".\" or \"..\")), "
                      "falling back");
}

TEST_F(VendorTest, AlpacaBarsOfTheCurrentModeWithTheirKeys) {
  // The third field picks the mode: true selects the paper pair, which the key headers below
  // carry, and the live pair goes unused.
  connect_alpaca(AlpacaStore{AlpacaKeyPair{"paper-id", "paper-secret"}, AlpacaKeyPair{"live-id", "live-secret"}, true});
  // Of three bars, the one whose time is unreadable is dropped. The offset time 09:31-05:00
  // becomes 14:31Z, 60 s after the first bar (1797431400 → 1797431460). next_page_token is not
  // followed, since only one request is made.
  vendors.on("GET", "/v2/stocks/AAPL/bars",
             Reply::json(200, R"({"bars":[{"t":"2026-12-16T14:30:00Z","o":1,"h":2,"l":0.5,"c":1.5,"v":100},)"
                              R"({"t":"yesterday","o":9,"h":9,"l":9,"c":9,"v":9},)"
                              R"({"t":"2026-12-16T09:31:00-05:00","o":1.5,"h":2,"l":1,"c":2,"v":50}],)"
                              R"("symbol":"AAPL","next_page_token":"abc"})"));
  EXPECT_EQ(history("stock:AAPL"),
            ok(R"([{"time":1797431400,"open":1.0,"high":2.0,"low":0.5,"close":1.5,"volume":100.0},)"
               R"({"time":1797431460,"open":1.5,"high":2.0,"low":1.0,"close":2.0,"volume":50.0}])"));
  ASSERT_EQ(vendors.request_count(), 1u);
  const fakes::ReceivedRequest r = vendors.requests().front();
  // The query asks for one-minute bars from the same start day as the Polygon window, on the iex
  // feed, in ascending order.
  EXPECT_EQ(r.target, "/v2/stocks/AAPL/bars?timeframe=1Min&start=2026-12-10&limit=10000&feed=iex&sort=asc");
  EXPECT_EQ(r.header("APCA-API-KEY-ID"), "paper-id");
  EXPECT_EQ(r.header("APCA-API-SECRET-KEY"), "paper-secret");
  EXPECT_EQ(app_lines(), (std::vector<std::string>{"INFO load_history stock:AAPL: 2 bars from alpaca"}));
}

TEST_F(VendorTest, AlpacaFailuresFallBackToPolygon) {
  env.set("POLYGON_API_KEY", "poly-key");
  vendors.on("GET", "/v2/aggs/ticker/A:B/range/1/minute/2026-12-10/2026-12-17", Reply::json(200, kPolygonBody));
  // Only a paper pair while the live mode is selected.
  connect_alpaca(AlpacaStore{AlpacaKeyPair{"paper-id", "paper-secret"}, std::nullopt, false});
  EXPECT_EQ(history("stock:A:B"), ok(kPolygonCandles));
  // A live pair with the live mode selected now reaches the server.
  connect_alpaca(AlpacaStore{std::nullopt, AlpacaKeyPair{"live-id", "live-secret"}, false});
  // Alpaca's path encodes ':' (A:B → A%3AB), while the Polygon path above keeps it, so the two
  // vendors keep different characters.
  vendors.on("GET", "/v2/stocks/A%3AB/bars", Reply::json(200, R"({"bars":[]})"));
  EXPECT_EQ(history("stock:A:B"), ok(kPolygonCandles));
  vendors.on("GET", "/v2/stocks/A%3AB/bars", Reply::json(422, R"({"message":"invalid symbol"})"));
  EXPECT_EQ(history("stock:A:B"), ok(kPolygonCandles));
  // A null bars field fails decoding, while an empty list counts as zero bars.
  vendors.on("GET", "/v2/stocks/A%3AB/bars", Reply::json(200, R"({"bars":null})"));
  EXPECT_EQ(history("stock:A:B"), ok(kPolygonCandles));
  const auto lines = app_lines();
  // Each of the four calls logs two lines, Alpaca's reason and then Polygon's result, so the even
  // indexes hold the Alpaca reasons.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "WARN load_history stock:A:B: alpaca bars failed (No Alpaca account connected.), falling back");
  EXPECT_EQ(lines[2], "INFO load_history stock:A:B: alpaca returned 0 bars, falling back");
  EXPECT_EQ(lines[4], "WARN load_history stock:A:B: alpaca bars failed (Alpaca returned 422), falling back");
  EXPECT_TRUE(lines[6].starts_with("WARN load_history stock:A:B: alpaca bars failed (error decoding response body:"))
      << lines[6];
  EXPECT_EQ(lines[7], "INFO load_history stock:A:B: 2 bars from polygon");
}

TEST_F(VendorTest, AlpacaIsNotAskedUnlessConnectedNorForOtherVenues) {
  env.set("POLYGON_API_KEY", "poly-key");
  vendors.on("GET", kPolygonPath, Reply::json(200, kPolygonBody));
  // Credentials are loadable but no connection entry is set, so Alpaca is not asked on the first
  // call.
  sources.alpaca_load_creds = [](Context&) {
    return AlpacaStore{AlpacaKeyPair{"paper-id", "paper-secret"}, std::nullopt, true};
  };
  set_history_sources(ctx, sources);
  EXPECT_EQ(history("fx:EURUSD"), ok(kPolygonCandles));
  connect_alpaca(AlpacaStore{AlpacaKeyPair{"paper-id", "paper-secret"}, std::nullopt, true});
  EXPECT_EQ(history("fx:EURUSD"), ok(kPolygonCandles));
  // Even when connected, Alpaca's stocks path is never requested for an fx: symbol.
  for (const auto& r : vendors.requests()) EXPECT_FALSE(r.path.starts_with("/v2/stocks/")) << r.path;
}

TEST_F(VendorTest, DatabentoOneMinuteBarsThroughTheRealFetch) {
  const std::uint64_t ns = 1'000'000'000;
  // The record's time is one nanosecond short of the next second, and prices are scaled by 1e9
  // (2500000000 → 2.5). The candle therefore shows the time truncated to 1797500000 and the prices
  // as decimals.
  databento.on_range([](const fakes::RangeCall&) {
    return FakeDatabento::records(3, {dbn_ohlcv(1'797'500'000'999'999'999, 2'500'000'000, 3'000'000'000,
                                                2'000'000'000, 2'750'000'000, 7)});
  });
  EXPECT_EQ(call("load_history", R"({"symbol":"ES.c.0","days":1})"),
            ok(R"([{"time":1797500000,"open":2.5,"high":3.0,"low":2.0,"close":2.75,"volume":7.0}])"));
  const auto calls = databento.range_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].form.at("symbols"), "ES.c.0");
  EXPECT_EQ(calls[0].form.at("schema"), "ohlcv-1m");
  // "days" 1 puts the start 86400 s before the fake clock's now and the end 15 minutes before it,
  // both in nanoseconds.
  EXPECT_EQ(calls[0].form.at("start"), std::to_string(now_ns() - 86'400 * ns));
  EXPECT_EQ(calls[0].form.at("end"), std::to_string(now_ns() - 15 * 60 * ns));
  // 0ms because the monotonic clock moves only when told.
  EXPECT_EQ(app_lines(), (std::vector<std::string>{"INFO load_history ES.c.0: 1 bars from databento in 0ms"}));
}

TEST_F(VendorTest, DatabentoDailyBarsThroughTheRealFetch) {
  const std::uint64_t day = 86'400'000'000'000;
  databento.on_range([](const fakes::RangeCall&) {
    // The rows arrive newest first and the answer lists them oldest first. Each time is a whole
    // day count times 86400 s (20700 → 1788480000).
    return FakeDatabento::records(3, {dbn_ohlcv(20'800 * day, 2'000'000'000, 2'000'000'000, 2'000'000'000,
                                                2'000'000'000, 2, 0x23),
                                      dbn_ohlcv(20'700 * day, 1'000'000'000, 1'000'000'000, 1'000'000'000,
                                                1'000'000'000, 1, 0x23)});
  });
  EXPECT_EQ(call("load_daily", R"({"symbol":"NQ.v.0","years":1,"via":"databento"})"),
            ok(R"([{"time":1788480000,"open":1.0,"high":1.0,"low":1.0,"close":1.0,"volume":1.0},)"
               R"({"time":1797120000,"open":2.0,"high":2.0,"low":2.0,"close":2.0,"volume":2.0}])"));
  const auto calls = databento.range_calls();
  ASSERT_FALSE(calls.empty());
  // The symbol is asked with "v" but the request and the log carry "NQ.c.0".
  EXPECT_EQ(calls[0].form.at("symbols"), "NQ.c.0");
  EXPECT_EQ(calls[0].form.at("schema"), "ohlcv-1d");
  EXPECT_EQ(test::lines_of(capture, "databento").back(), "INFO load_daily NQ.c.0: 2 daily bars from databento in 0ms");
}

TEST_F(VendorTest, NoKeyOrSecretInTheLogOrTheAnswers) {
  env.set("POLYGON_API_KEY", "poly-Zq81-secret");
  connect_alpaca(AlpacaStore{AlpacaKeyPair{"PK-ID-7731", "alpaca-S3CRET-99"}, std::nullopt, true});
  // Every vendor answers 401, so each source fails and its reason reaches the log, where the
  // search below looks for the secrets.
  vendors.on("GET", "/v2/stocks/AAPL/bars", Reply::json(401, R"({"message":"forbidden"})"));
  vendors.on("GET", "/v2/aggs/ticker/AAPL/range/1/minute/2026-12-10/2026-12-17", Reply::text(401, "bad key"));
  databento.on_range([](const fakes::RangeCall&) { return FakeDatabento::vendor_error(401, "bad key"); });
  std::vector<Answer> answers = {history("stock:AAPL"), history("ES.c.0"),
                                 call("load_daily", R"({"symbol":"ES.c.0","years":1})")};
  // Requests carrying the keys did reach the fakes, so the absence checked below is not just an
  // absence of traffic.
  ASSERT_GE(vendors.request_count(), 2u);
  ASSERT_GE(databento.range_calls().size(), 1u);
  const std::string log_text = capture.text();
  EXPECT_NE(log_text.find("load_history stock:AAPL"), std::string::npos);
  // Each secret is looked for in the whole log and in every answer text.
  for (const std::string secret : {"poly-Zq81-secret", "PK-ID-7731", "alpaca-S3CRET-99", test::kTestKey}) {
    EXPECT_EQ(log_text.find(secret), std::string::npos) << secret;
    for (const Answer& a : answers) EXPECT_EQ(a.text.find(secret), std::string::npos) << a.text;
  }
  EXPECT_EQ(log_text.find("Bearer"), std::string::npos);
}

TEST(VendorBars, ConversionsTruncateAndDrop) {
  // Milliseconds become seconds by truncation toward zero: 1700000000999 → 1700000000 and -1500 →
  // -1, not -2.
  const std::vector<PolygonBar> polygon = {{1, 2, 0.5, 1.5, 3, 1'700'000'000'999}, {1, 1, 1, 1, 0, -1'500}};
  EXPECT_EQ(json_write_candle_list(bars_ms_to_secs(polygon)),
            R"([{"time":1700000000,"open":1.0,"high":2.0,"low":0.5,"close":1.5,"volume":3.0},)"
            R"({"time":-1,"open":1.0,"high":1.0,"low":1.0,"close":1.0,"volume":0.0}])");
  // The half second and the +01:00 offset are taken into account (14:30:00.5+01:00 → 13:30:00Z),
  // and a bar whose time has no clock part is dropped.
  const std::vector<HistBar> alpaca = {{"2024-03-05T14:30:00.5+01:00", 1, 1, 1, 1, 1}, {"2024-03-05", 2, 2, 2, 2, 2}};
  EXPECT_EQ(json_write_candle_list(alpaca_bars_to_candles(alpaca)),
            R"([{"time":1709645400,"open":1.0,"high":1.0,"low":1.0,"close":1.0,"volume":1.0}])");
}

TEST(VendorBars, PathSegmentRule) {
  struct Case {
    std::string text;
    std::string keep;
    std::optional<std::string> segment;
  };
  // keep lists the characters left unencoded. ':' survives only when kept, '/', space and '%' are
  // percent-encoded, "..." is an ordinary segment, and only "", "." and ".." yield none.
  const std::vector<Case> cases = {
      {"AAPL", "", "AAPL"},         {"C:EURUSD", ":", "C:EURUSD"}, {"C:EURUSD", "", "C%3AEURUSD"},
      {"a/b", ":", "a%2Fb"},        {"...", "", "..."},            {"a b%", "", "a%20b%25"},
      {"", "", std::nullopt},       {".", ":", std::nullopt},       {"..", "", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = vendor_path_segment(c.text, c.keep);
    EXPECT_EQ(got ? std::optional<std::string>(*got) : std::nullopt, c.segment) << c.text;
  }
}

}  // namespace
}  // namespace dk
