// load_history through the command interface: which source each symbol form reaches, the window each is asked for,
// the fall-backs and their log lines, and the bound on a silent Rithmic gateway.
#include <gtest/gtest.h>

#include "support.hpp"

namespace dk {
namespace {

using test::Answer;
using test::bars_of;
using test::error;
using test::failing;
using test::ok;
using test::some_bars;
using test::SourceCall;
using namespace std::chrono_literals;

struct MinuteRouteTest : test::HistoryFixture {
  Answer history(const std::string& args) { return call("load_history", args); }
  // Every load_history line checked in this file is logged under the "app_lib" target.
  std::vector<std::string> app_lines() const { return test::lines_of(capture, "app_lib"); }
  log::Capture capture;
};

// This is the JSON that load_history returns when the answering source's script yields
// some_bars(1).
constexpr const char* kOneBar = R"([{"time":1797500000,"open":1.0,"high":2.0,"low":0.5,"close":1.5,"volume":10.0}])";

// Kraken symbols ignore via and call only the Kraken source with the product after the prefix. The
// days value is recorded as given, or -1 when it is null or absent. A Kraken failure is the
// answer, with no log line and no Databento request.
TEST_F(MinuteRouteTest, KrakenSymbolsGoOnlyToKrakenWithTheirDays) {
  script("kraken", bars_of({}));
  EXPECT_EQ(history(R"({"symbol":"kraken:PF_XBTUSD","days":1})"), ok("[]"));
  EXPECT_EQ(history(R"({"symbol":"kraken:PF_ETHUSD","days":null})"), ok("[]"));
  script("kraken", failing("Kraken charts returned 404 Not Found"));
  EXPECT_EQ(history(R"({"symbol":"kraken:PF_SOLUSD","via":"rithmic"})"), error("Kraken charts returned 404 Not Found"));
  EXPECT_EQ(calls(), (std::vector<SourceCall>{{"kraken", "PF_XBTUSD", 1},
                                              {"kraken", "PF_ETHUSD", -1},
                                              {"kraken", "PF_SOLUSD", -1}}));
  EXPECT_TRUE(app_lines().empty());
  EXPECT_EQ(databento.request_count(), 0u);
}

// An empty product, "." and ".." are refused with this error text before the Kraken source is
// called.
TEST_F(MinuteRouteTest, KrakenProductThatIsNoPathSegmentIsRefusedBeforeAnyRequest) {
  script("kraken", bars_of(some_bars(1)));
  for (const char* symbol : {"kraken:", "kraken:.", "kraken:.."}) {
    const Answer a = history(std::string(R"({"symbol":")") + symbol + "\"}");
    EXPECT_FALSE(a.ok) << symbol;
    EXPECT_TRUE(a.text.starts_with("Kraken charts: not a usable symbol")) << a.text;
  }
  EXPECT_TRUE(calls().empty());
}

TEST_F(MinuteRouteTest, KrakenUntilWiredSaysItIsNotConnected) {
  set_history_sources(ctx, HistorySources{});
  EXPECT_EQ(history(R"({"symbol":"kraken:PF_XBTUSD"})"), error("Kraken is not connected"));
}

// Venue prefixes are matched case-sensitively, so STOCK and Kraken are unknown. tt is unknown for
// minute history even though load_daily accepts it. No source is called, even with a Polygon key
// set.
TEST_F(MinuteRouteTest, UnknownVenuesAskNobody) {
  env.set("POLYGON_API_KEY", "poly-key");
  script("polygon", bars_of(some_bars(1)));
  EXPECT_EQ(history(R"({"symbol":"tt:BTC/USD"})"), error("unknown venue 'tt'"));
  EXPECT_EQ(history(R"({"symbol":"STOCK:AAPL"})"), error("unknown venue 'STOCK'"));
  EXPECT_EQ(history(R"({"symbol":"Kraken:PF_XBTUSD"})"), error("unknown venue 'Kraken'"));
  EXPECT_TRUE(calls().empty());
}

// Without POLYGON_API_KEY, a venue symbol calls nothing and reports no history. With the key, the
// prefix is rewritten: fx: becomes C:, crypto: becomes X:, and stock: is dropped. Days and via do
// not change the call, and each success logs one INFO line.
TEST_F(MinuteRouteTest, VenueSymbolsGoToPolygonOnlyWithAKey) {
  script("polygon", bars_of(some_bars(1)));
  EXPECT_EQ(history(R"({"symbol":"fx:EURUSD"})"), error("no history for fx:EURUSD"));
  EXPECT_TRUE(calls().empty());
  env.set("POLYGON_API_KEY", "poly-key");
  EXPECT_EQ(history(R"({"symbol":"fx:EURUSD","days":30,"via":"rithmic"})"), ok(kOneBar));
  EXPECT_EQ(history(R"({"symbol":"crypto:BTCUSD"})"), ok(kOneBar));
  EXPECT_EQ(history(R"({"symbol":"stock:AAPL"})"), ok(kOneBar));
  EXPECT_EQ(calls(), (std::vector<SourceCall>{{"polygon", "C:EURUSD"}, {"polygon", "X:BTCUSD"}, {"polygon", "AAPL"}}));
  EXPECT_EQ(app_lines(), (std::vector<std::string>{"INFO load_history fx:EURUSD: 1 bars from polygon",
                                                   "INFO load_history crypto:BTCUSD: 1 bars from polygon",
                                                   "INFO load_history stock:AAPL: 1 bars from polygon"}));
  EXPECT_EQ(databento.request_count(), 0u);
}

// A Polygon failure logs a WARN line and an empty reply logs an INFO line. Both end in the same
// "no history" error.
TEST_F(MinuteRouteTest, PolygonFailuresAndEmptyRepliesEndInNoHistory) {
  env.set("POLYGON_API_KEY", "poly-key");
  script("polygon", failing("HTTP status server error (502 Bad Gateway) for url (https://x)"));
  EXPECT_EQ(history(R"({"symbol":"fx:EURUSD"})"), error("no history for fx:EURUSD"));
  script("polygon", bars_of({}));
  EXPECT_EQ(history(R"({"symbol":"fx:EURUSD"})"), error("no history for fx:EURUSD"));
  EXPECT_EQ(app_lines(),
            (std::vector<std::string>{
                "WARN load_history fx:EURUSD: polygon failed (HTTP status server error (502 Bad Gateway) for url "
                "(https://x)), falling back",
                "INFO load_history fx:EURUSD: polygon returned 0 bars, falling back"}));
}

// The route's Rithmic and Databento choices for bare futures symbols, with the window each source was asked for.
struct FuturesCase {
  const char* name;
  std::string args;
  std::optional<std::string> rithmic_user;  // stored log-in
  // These scripts are what the Rithmic and Databento sources return when called in that case.
  test::Script rithmic;
  test::Script databento;
  Answer answer;
  std::vector<SourceCall> calls;
  // These are the captured "app_lib" lines, in order.
  std::vector<std::string> lines;
};

// Rithmic windows are days × 1,440, and they are not capped: 5,000 days gives 7,200,000. An absent
// days gives 2,880. Databento windows are in seconds: 28 days (2,419,200) when absent, capped at
// 3,650 days (315,360,000). Databento is tried twice before the case ends in "no history". An
// empty user name or via databento skips Rithmic.
TEST_F(MinuteRouteTest, FuturesRouteTable) {
  const std::int64_t end = wall.seconds();
  const std::vector<FuturesCase> cases = {
      {"via databento skips a stored log-in; 28 days",
       R"({"symbol":"ES.c.0","via":"databento"})", "trader", bars_of(some_bars(3)), bars_of(some_bars(1)), ok(kOneBar),
       {{"databento", "ES.c.0", 2'419'200, false, end}},
       {"INFO load_history ES.c.0: 1 bars from databento in 0ms"}},
      {"an empty user name is no log-in, and no line",
       R"({"symbol":"ES.c.0"})", "", bars_of(some_bars(3)), bars_of(some_bars(1)), ok(kOneBar),
       {{"databento", "ES.c.0", 2'419'200, false, end}},
       {"INFO load_history ES.c.0: 1 bars from databento in 0ms"}},
      {"rithmic bars answer",
       R"({"symbol":"NQ.v.0","via":"rithmic"})", "trader", bars_of(some_bars(1)), bars_of(some_bars(3)), ok(kOneBar),
       {{"rithmic", "NQ.v.0", 2880}},
       {"INFO load_history NQ.v.0: 1 bars from rithmic"}},
      {"rithmic with no bars falls back; 2 days",
       R"({"symbol":"ES.c.0","days":2})", "trader", bars_of({}), bars_of(some_bars(1)), ok(kOneBar),
       {{"rithmic", "ES.c.0", 2880}, {"databento", "ES.c.0", 172'800, false, end}},
       {"INFO load_history ES.c.0: rithmic returned 0 bars, falling back",
        "INFO load_history ES.c.0: 1 bars from databento in 0ms"}},
      {"5000 days: rithmic uncapped here, databento 3650 days",
       R"({"symbol":"ES.c.0","days":5000})", "trader", failing("connect Rithmic first"), bars_of(some_bars(1)),
       ok(kOneBar), {{"rithmic", "ES.c.0", 7'200'000}, {"databento", "ES.c.0", 315'360'000, false, end}},
       {"WARN load_history ES.c.0: rithmic history failed (connect Rithmic first), falling back",
        "INFO load_history ES.c.0: 1 bars from databento in 0ms"}},
      {"two empty databento attempts",
       R"({"symbol":"CL.c.0","days":0})", std::nullopt, bars_of(some_bars(1)), bars_of({}),
       error("no history for CL.c.0"),
       {{"databento", "CL.c.0", 0, false, end}, {"databento", "CL.c.0", 0, false, end}},
       {"WARN load_history CL.c.0: databento returned 0 bars (attempt 1/2)",
        "WARN load_history CL.c.0: databento returned 0 bars (attempt 2/2)"}},
      {"two failed databento attempts",
       R"({"symbol":"CL.c.0","days":1})", std::nullopt, bars_of(some_bars(1)), failing("databento: HTTP 500: boom"),
       error("no history for CL.c.0"),
       {{"databento", "CL.c.0", 86'400, false, end}, {"databento", "CL.c.0", 86'400, false, end}},
       {"WARN load_history CL.c.0: databento fetch_ohlcv failed (attempt 1/2): databento: HTTP 500: boom",
        "WARN load_history CL.c.0: databento fetch_ohlcv failed (attempt 2/2): databento: HTTP 500: boom"}},
  };
  // Each case clears the recorded calls, opens a new capture and installs a fresh credential
  // store. This keeps a stored log-in or log line from one case out of the next.
  for (const FuturesCase& c : cases) {
    SCOPED_TRACE(c.name);
    recorder->calls.clear();
    log::Capture lines;
    store = std::make_shared<MemoryCredentialStore>();
    set_credential_store(ctx, store);
    if (c.rithmic_user) store_rithmic(*c.rithmic_user);
    script("rithmic", c.rithmic);
    script("databento", c.databento);
    EXPECT_EQ(history(c.args), c.answer);
    EXPECT_EQ(calls(), c.calls);
    EXPECT_EQ(test::lines_of(lines, "app_lib"), c.lines);
  }
}

// Each call advances the fake steady clock by 700ms. The first call fails and the second returns
// two bars. Only one WARN line is logged, and the INFO line reports 1400ms, the time across both
// attempts.
TEST_F(MinuteRouteTest, DatabentoSecondAttemptAnswersWithTheTimeOfBoth) {
  script("databento", [this](const SourceCall&) -> Result<test::Bars> {
    steady.advance(700ms);
    if (calls().size() == 1) return fail("fetch_ohlcv: no range fetched");
    return some_bars(2);
  });
  EXPECT_TRUE(history(R"({"symbol":"ES.c.0"})").ok);
  EXPECT_EQ(app_lines(),
            (std::vector<std::string>{"WARN load_history ES.c.0: databento fetch_ohlcv failed (attempt 1/2): "
                                      "fetch_ohlcv: no range fetched",
                                      "INFO load_history ES.c.0: 2 bars from databento in 1400ms"}));
}

// Without DATABENTO_API_KEY, Rithmic is still called and its failure is logged. Unlike load_daily,
// the answer here is a "no history" error, not an empty list.
TEST_F(MinuteRouteTest, WithoutADatabentoKeyRithmicIsStillTriedAndLogged) {
  env.unset("DATABENTO_API_KEY");
  store_rithmic("trader");
  script("rithmic", failing("login refused"));
  script("databento", bars_of(some_bars(1)));
  EXPECT_EQ(history(R"({"symbol":"ES.c.0"})"), error("no history for ES.c.0"));
  EXPECT_EQ(calls(), (std::vector<SourceCall>{{"rithmic", "ES.c.0", 2880}}));
  EXPECT_EQ(app_lines(), (std::vector<std::string>{
                             "WARN load_history ES.c.0: rithmic history failed (login refused), falling back"}));
}

// With a 150ms limit, a Rithmic script that would take 30s is cut off as "rithmic history timed
// out". The real clock bounds the whole call under 20s, and Databento answers the request.
TEST_F(MinuteRouteTest, ASilentRithmicGatewayFailsTheStepAfterTheLimit) {
  route_options.rithmic_limit = 150ms;
  set_history_options(ctx, route_options);
  store_rithmic("trader");
  script("rithmic", bars_of(some_bars(5)), 30s);
  script("databento", bars_of(some_bars(1)));
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(history(R"({"symbol":"ES.c.0"})"), ok(kOneBar));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
  EXPECT_EQ(app_lines(),
            (std::vector<std::string>{"WARN load_history ES.c.0: rithmic history failed (rithmic history timed out), "
                                      "falling back",
                                      "INFO load_history ES.c.0: 1 bars from databento in 0ms"}));
}

// Each argument set is rejected before any source is called: a missing symbol, a fractional days,
// a negative days, and a non-string via. The error text names load_history, matching the argument
// types in the command table.
TEST_F(MinuteRouteTest, MalformedArgumentsTryNoSource) {
  script("databento", bars_of(some_bars(1)));
  for (const char* args : {R"({"days":1})", R"({"symbol":"ES.c.0","days":2.0})", R"({"symbol":"ES.c.0","days":-1})",
                           R"({"symbol":"ES.c.0","via":3})"}) {
    const Answer a = history(args);
    EXPECT_FALSE(a.ok) << args;
    EXPECT_NE(a.text.find("load_history"), std::string::npos) << a.text;
  }
  EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace dk
