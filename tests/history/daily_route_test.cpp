// load_daily through the command interface: Kraken spot pairs, the venues without daily bars, the Rithmic and
// Databento windows, the fall-backs and their log lines, and the limits on Databento and on a silent gateway.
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

// This is the JSON that load_daily returns when the answering source's script yields some_bars(1).
constexpr const char* kOneBar = R"([{"time":1797500000,"open":1.0,"high":2.0,"low":0.5,"close":1.5,"volume":10.0}])";
// This is the number of seconds in 366 days (366 × 86,400). The Databento calls in the table
// record their window as a multiple of it.
constexpr std::int64_t kYear = 31'622'400;
// This is 365 × 1,440, which the Rithmic calls record for each requested year.
constexpr std::int64_t kRithmicYear = 525'600;

struct DailyRouteTest : test::HistoryFixture {
  DailyRouteTest() {
    // The Kraken pair rule as Kraken's code gives it, for the forms these tests use.
    sources.kraken_ohlc_pair = [](std::string_view symbol) -> std::optional<std::string> {
      if (symbol == "tt:BTC/USD") return "XBTUSD";
      if (symbol == "kraken:PF_ETHUSD") return "ETHUSD";
      return std::nullopt;
    };
    set_history_sources(ctx, sources);
  }
  Answer daily(const std::string& args) { return call("load_daily", args); }
  std::vector<std::string> lines(const char* target) const { return test::lines_of(capture, target); }
  log::Capture capture;
};

// A Kraken symbol ignores via and a stored Rithmic log-in, and only kraken_daily is called. The
// recorded window is 0 even when years is 3. A Kraken failure is returned as the error text, with
// no fall-back.
TEST_F(DailyRouteTest, KrakenSpotPairsAskOnlyKraken) {
  store_rithmic("trader");
  script("kraken_daily", bars_of(some_bars(1)));
  script("rithmic_daily", bars_of(some_bars(2)));
  script("databento_daily", bars_of(some_bars(3)));
  EXPECT_EQ(daily(R"({"symbol":"tt:BTC/USD","via":"rithmic"})"), ok(kOneBar));
  script("kraken_daily", failing("Kraken OHLC: EQuery:Unknown asset pair"));
  EXPECT_EQ(daily(R"({"symbol":"kraken:PF_ETHUSD","years":3})"), error("Kraken OHLC: EQuery:Unknown asset pair"));
  EXPECT_EQ(calls(), (std::vector<SourceCall>{{"kraken_daily", "XBTUSD", 0, true}, {"kraken_daily", "ETHUSD", 0, true}}));
}

// Neither Rithmic nor Databento is asked, even with a stored log-in and scripted bars. These
// symbols include the two kraken: products that the pair rule does not map, and the bare prefix
// "x:".
TEST_F(DailyRouteTest, OtherVenuesGetAnEmptyListAndNoLine) {
  store_rithmic("trader");
  script("rithmic_daily", bars_of(some_bars(2)));
  script("databento_daily", bars_of(some_bars(3)));
  for (const char* symbol : {"stock:AAPL", "fx:EURUSD", "crypto:BTCUSD", "kraken:PF_USD", "kraken:PI_XBTUSD", "x:"}) {
    EXPECT_EQ(daily(std::string(R"({"symbol":")") + symbol + "\"}"), ok("[]")) << symbol;
  }
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(capture.text().empty()) << capture.text();
}

// With empty HistorySources, a Kraken pair reports an error. stock:AAPL still answers [], so the
// empty list does not depend on Kraken being wired.
TEST_F(DailyRouteTest, KrakenUntilWiredSaysItIsNotConnected) {
  set_history_sources(ctx, HistorySources{});
  EXPECT_EQ(daily(R"({"symbol":"tt:BTC/USD"})"), error("Kraken is not connected"));
  EXPECT_EQ(daily(R"({"symbol":"stock:AAPL"})"), ok("[]"));
}

// rithmic_user is nullopt when no log-in is stored. The two line lists hold the captured lines for
// the "rithmic" and "databento" log targets.
struct DailyCase {
  const char* name;
  std::string args;
  std::optional<std::string> rithmic_user;
  test::Script rithmic;
  test::Script databento;
  Answer answer;
  std::vector<SourceCall> calls;
  std::vector<std::string> rithmic_lines;
  std::vector<std::string> databento_lines;
};

// Only Databento calls record an end time, which is the fixed wall clock. The cases show the
// following: with no log-in, NQ.v.0 becomes NQ.c.0 over 15 years. Rithmic gets 2 years when years
// is absent. A value of 0 becomes 1 year and 50 is capped at 20. Rithmic failing or returning
// nothing falls back to Databento. A Databento error becomes the answer.
TEST_F(DailyRouteTest, FuturesRouteTable) {
  const std::int64_t end = wall.seconds();
  const std::vector<DailyCase> cases = {
      {"no log-in: databento for .c.0 over 15 years",
       R"({"symbol":"NQ.v.0"})", std::nullopt, bars_of(some_bars(2)), bars_of(some_bars(1)), ok(kOneBar),
       {{"databento", "NQ.c.0", 15 * kYear, true, end}},
       {},
       {"INFO load_daily NQ.c.0: 1 daily bars from databento in 0ms"}},
      {"rithmic answers; 2 years when absent",
       R"({"symbol":"NQ.v.0"})", "trader", bars_of(some_bars(1)), bars_of(some_bars(2)), ok(kOneBar),
       {{"rithmic", "NQ.v.0", 2 * kRithmicYear, true}},
       {"INFO load_daily NQ.v.0: 1 daily bars from rithmic"},
       {}},
      {"years 0 counts as one year for both",
       R"({"symbol":"ES.c.0","years":0})", "trader", bars_of({}), bars_of(some_bars(1)), ok(kOneBar),
       {{"rithmic", "ES.c.0", kRithmicYear, true}, {"databento", "ES.c.0", kYear, true, end}},
       {"INFO load_daily ES.c.0: rithmic returned 0 daily bars, falling back"},
       {"INFO load_daily ES.c.0: 1 daily bars from databento in 0ms"}},
      {"years 50 is capped at 20 for both",
       R"({"symbol":"ES.c.0","years":50,"via":"rithmic"})", "trader", failing("no such contract"),
       bars_of(some_bars(1)), ok(kOneBar),
       {{"rithmic", "ES.c.0", 20 * kRithmicYear, true}, {"databento", "ES.c.0", 20 * kYear, true, end}},
       {"WARN load_daily ES.c.0: rithmic failed (no such contract), falling back"},
       {"INFO load_daily ES.c.0: 1 daily bars from databento in 0ms"}},
      {"via databento skips a stored log-in",
       R"({"symbol":"ES.c.0","years":3,"via":"databento"})", "trader", bars_of(some_bars(1)), bars_of({}), ok("[]"),
       {{"databento", "ES.c.0", 3 * kYear, true, end}},
       {},
       {"INFO load_daily ES.c.0: 0 daily bars from databento in 0ms"}},
      {"an empty user name is no log-in",
       R"({"symbol":"ES.c.0","years":1})", "", bars_of(some_bars(1)), failing("databento: HTTP 422: bad symbol"),
       error("databento: HTTP 422: bad symbol"),
       {{"databento", "ES.c.0", kYear, true, end}},
       {},
       {"WARN load_daily ES.c.0: fetch failed in 0ms: databento: HTTP 422: bad symbol"}},
  };
  // Each case clears the recorded calls, opens a new capture and installs a fresh credential
  // store. This keeps a log-in or log line from one case out of the next.
  for (const DailyCase& c : cases) {
    SCOPED_TRACE(c.name);
    recorder->calls.clear();
    log::Capture seen;
    store = std::make_shared<MemoryCredentialStore>();
    set_credential_store(ctx, store);
    if (c.rithmic_user) store_rithmic(*c.rithmic_user);
    script("rithmic_daily", c.rithmic);
    script("databento_daily", c.databento);
    EXPECT_EQ(daily(c.args), c.answer);
    EXPECT_EQ(calls(), c.calls);
    EXPECT_EQ(test::lines_of(seen, "rithmic"), c.rithmic_lines);
    EXPECT_EQ(test::lines_of(seen, "databento"), c.databento_lines);
  }
}

// Without DATABENTO_API_KEY, the Rithmic failure is still logged as falling back. Databento is
// never called, and the answer is an empty list rather than an error.
TEST_F(DailyRouteTest, RithmicFailureWithoutADatabentoKeyIsAnEmptyList) {
  env.unset("DATABENTO_API_KEY");
  store_rithmic("trader");
  script("rithmic_daily", failing("login refused"));
  script("databento_daily", bars_of(some_bars(1)));
  EXPECT_EQ(daily(R"({"symbol":"ES.c.0"})"), ok("[]"));
  EXPECT_EQ(calls(), (std::vector<SourceCall>{{"rithmic", "ES.c.0", 2 * kRithmicYear, true}}));
  EXPECT_EQ(lines("rithmic"), (std::vector<std::string>{"WARN load_daily ES.c.0: rithmic failed (login refused), falling back"}));
  EXPECT_TRUE(lines("databento").empty());
}

// A 200ms limit with the real steady clock drops a Databento script that would take 30s. The
// answer is a timeout error that comes back well under 20s. The symbol ES.v.0 is logged as ES.c.0.
TEST_F(DailyRouteTest, DatabentoSlowerThanTheLimitIsDroppedAndTimesOut) {
  route_options.daily_databento_limit = 200ms;
  route_options.steady_now = [] { return std::chrono::steady_clock::now(); };
  set_history_options(ctx, route_options);
  script("databento_daily", bars_of(some_bars(1)), 30s);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(daily(R"({"symbol":"ES.v.0"})"), error("daily history timed out"));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 20s);
  const auto got = lines("databento");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].starts_with("WARN load_daily ES.c.0: TIMED OUT after ")) << got[0];
  // Only the start and the fixed suffix are checked, because the elapsed milliseconds depend on
  // the real clock.
  EXPECT_TRUE(got[0].ends_with("ms (>90s)")) << got[0];
}

// With a 150ms Rithmic limit, a gateway that stays silent for 30s counts as a Rithmic failure with
// "rithmic history timed out". Databento then answers.
TEST_F(DailyRouteTest, ASilentRithmicGatewayFailsTheStepAfterTheLimit) {
  route_options.rithmic_limit = 150ms;
  set_history_options(ctx, route_options);
  store_rithmic("trader");
  script("rithmic_daily", bars_of(some_bars(3)), 30s);
  script("databento_daily", bars_of(some_bars(1)));
  EXPECT_EQ(daily(R"({"symbol":"ES.c.0"})"), ok(kOneBar));
  EXPECT_EQ(lines("rithmic"), (std::vector<std::string>{
                                  "WARN load_daily ES.c.0: rithmic failed (rithmic history timed out), falling back"}));
}

}  // namespace
}  // namespace dk
