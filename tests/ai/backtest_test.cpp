/*
 * Drives run_backtest with the clock and the bar fetch replaced by a recorded table, and with the
 * backtest URL pointed at a fake service that answers with fixed JSON. The tests pin the posted
 * body and check the year window and its clamps. They cover the momentum switch that decides
 * whether a second symbol is fetched, how fetch and service failures reach the command's answer,
 * and how one-minute bars are resampled into buckets.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "ai/backtest.hpp"
#include "support.hpp"

namespace dk {
namespace {

using test::error;
using test::ok;
using test::Answer;

// A fixed now lets expected windows be written as kNow minus whole multiples of
// kBacktestYearSeconds.
constexpr std::int64_t kNow = 1'765'929'600;  // the injected clock
// This value is a multiple of 3600, so 5-, 15- and 60-minute buckets all start exactly at it.
constexpr std::int64_t kTen = 1'699'956'000;  // 10:00 UTC

struct Fetch {
  std::int64_t start;
  std::int64_t end;
  std::string symbol;
};

// fetch_ohlcv as a table: bars or an error text per symbol; every call recorded.
struct FakeVendor {
  // The fetch locks this around reading answers and recording calls.
  std::mutex mutex;
  std::map<std::string, Result<std::vector<Candle>>> answers;
  std::vector<Fetch> calls;
};

struct BacktestTest : test::AiFixture {
  BacktestTest() {
    // The lambdas capture the shared_ptr by value, so the recorded table lives as long as the
    // installed options do.
    change_options([v = vendor](AiOptions& o) {
      o.unix_now = [] { return kNow; };
      o.fetch_ohlcv = [v](Context&, std::int64_t start, std::int64_t end,
                          std::string symbol) -> Task<Result<std::vector<Candle>>> {
        std::lock_guard lock(v->mutex);
        v->calls.push_back({start, end, symbol});
        auto it = v->answers.find(symbol);
        Result<std::vector<Candle>> answer =
            it == v->answers.end() ? Result<std::vector<Candle>>(fail("no data for " + symbol)) : it->second;
        // An immediately invoked coroutine turns the ready answer into a Task. The answer is taken
        // by value, so it lives in the coroutine frame.
        return [](Result<std::vector<Candle>> a) -> Task<Result<std::vector<Candle>>> { co_return a; }(std::move(answer));
      };
    });
    // Even with the trailing "//", the request must still arrive at "/backtest".
    env.set("DRAVENKOL_BACKTEST_URL", service.base_url() + "//");
    service.on("POST", "/backtest", fakes::Reply::json(200, R"({"trades":3,"equity":[1,2.5]})"));
  }
  // insert_or_assign lets a later step in the same test replace a symbol's answer.
  void answer(const std::string& symbol, Result<std::vector<Candle>> bars) { vendor->answers.insert_or_assign(symbol, std::move(bars)); }
  std::string args(std::uint32_t years, std::uint32_t back, std::uint32_t tf, std::string_view params) const {
    // Doubled braces are literal braces in fmt. The params text is pasted in as raw JSON, so a
    // test can send any JSON value.
    return fmt::format(R"({{"symbol":"ES.v.0","years":{},"back":{},"tfMin":{},"params":{}}})", years, back, tf, params);
  }
  // The index counts requests across the whole test, so callers pass the count taken before their
  // own call.
  json::Value posted(std::size_t i = 0) const { return json::Value::parse(service.requests().at(i).body).value(); }

  std::shared_ptr<FakeVendor> vendor = std::make_shared<FakeVendor>();
  fakes::HttpServer service;
};

// One-minute bars at 10:00 to 10:09 made so that two five-minute buckets have known values.
std::vector<Candle> ten_minutes() {
  std::vector<Candle> bars;
  for (int k = 0; k < 10; ++k) {
    // Bar k opens and has its high at 100+k and closes at 99+k with volume 2. Its low is 99+k,
    // except at k=7 where it is 100. That makes the second five-minute bucket's low 100 rather
    // than 104.
    bars.push_back({kTen + 60 * k, 100.0 + k, 100.0 + k, k == 7 ? 100.0 : 99.0 + k, 99.0 + k, 2.0});
  }
  return bars;
}

TEST_F(BacktestTest, BodyPinnedAndReplyPassedOn) {
  answer("ES.v.0", ten_minutes());
  // These bars are deliberately given out of time order.
  answer("6E.v.0", std::vector<Candle>{{kTen + 60, 1.1, 1.1, 1.1, 1.1, 1.0}, {kTen, 1.1, 1.1, 1.1, 1.1, 1.0}});
  // The service's reply comes back with its keys in sorted order, "equity" before "trades".
  EXPECT_EQ(call("run_backtest", args(3, 2, 5, R"({"z":[1,2.5,null],"use_mom":true,"a":{"y":"x","b":false}})")),
            ok(R"({"equity":[1,2.5],"trades":3})"));
  ASSERT_EQ(service.request_count(), 1u);
  EXPECT_EQ(service.requests()[0].target, "/backtest");
  EXPECT_EQ(service.requests()[0].body, test::golden("backtest.json"));
  ASSERT_EQ(vendor->calls.size(), 2u);
  EXPECT_EQ(vendor->calls[0].symbol, "ES.v.0");
  EXPECT_EQ(vendor->calls[1].symbol, "6E.v.0");
  // Both fetches share one window.
  EXPECT_EQ(vendor->calls[1].start, vendor->calls[0].start);
  EXPECT_EQ(vendor->calls[1].end, vendor->calls[0].end);
}

TEST(BacktestWindow, YearsAndBackClamped) {
  constexpr std::int64_t y = kBacktestYearSeconds;
  struct Case {
    std::uint32_t years, back;
    std::int64_t start, end;
  };
  // Years 0 reads as 1. For {3,2}, the end is 2 years back and the start 5 years back. Both 80/70
  // and the largest 32-bit values land on the same window: end 50 years back, start 100 years
  // back.
  const Case cases[] = {
      {0, 0, kNow - y, kNow},
      {1, 0, kNow - y, kNow},
      {3, 2, kNow - 5 * y, kNow - 2 * y},
      {80, 70, kNow - 100 * y, kNow - 50 * y},
      {4'294'967'295u, 4'294'967'295u, kNow - 100 * y, kNow - 50 * y},
  };
  for (const auto& c : cases) {
    const BacktestWindow w = backtest_window(kNow, c.years, c.back);
    EXPECT_EQ(w.start, c.start) << c.years << "/" << c.back;
    EXPECT_EQ(w.end, c.end) << c.years << "/" << c.back;
  }
}

TEST_F(BacktestTest, WindowReachesTheVendor) {
  answer("ES.v.0", std::vector<Candle>{});
  // An empty bar list still lets the command succeed.
  ASSERT_TRUE(call("run_backtest", args(80, 70, 1, "null")).ok);
  ASSERT_FALSE(vendor->calls.empty());
  EXPECT_EQ(vendor->calls[0].start, kNow - 100 * kBacktestYearSeconds);
  EXPECT_EQ(vendor->calls[0].end, kNow - 50 * kBacktestYearSeconds);
}

TEST_F(BacktestTest, MomentumSwitchDecidesTheDollarFetch) {
  answer("ES.v.0", ten_minutes());
  answer("6E.v.0", std::vector<Candle>{{kTen, 1.1, 1.2, 1.0, 1.15, 3.0}});
  // Only an object params whose use_mom is JSON false skips the second fetch. A string, a zero, an
  // absent key, an array, null and a bare false all fetch it.
  const std::pair<const char*, bool> cases[] = {
      {R"({"use_mom":false})", false}, {R"({"use_mom":true})", true}, {R"({"use_mom":"no"})", true},
      {R"({"use_mom":0})", true},      {R"({})", true},               {R"([{"use_mom":false}])", true},
      {"null", true},                  {"false", true},
  };
  for (const auto& [params, fetched] : cases) {
    vendor->calls.clear();
    const std::size_t before = service.request_count();
    ASSERT_TRUE(call("run_backtest", args(1, 0, 1, params)).ok) << params;
    EXPECT_EQ(vendor->calls.size(), fetched ? 2u : 1u) << params;
    const json::Value body = posted(before);
    // When the second symbol is not fetched, the body still carries an empty "dollar" array.
    EXPECT_EQ(body.find("dollar")->as_array().size(), fetched ? 1u : 0u) << params;
    EXPECT_EQ(*body.find("params"), json::Value::parse(params).value()) << params;
    EXPECT_EQ(body.find("candles")->as_array().size(), 10u) << params;  // one-minute bars as fetched
  }
}

TEST_F(BacktestTest, DollarFailureIsDroppedSymbolFailureEndsTheCommand) {
  answer("ES.v.0", ten_minutes());
  // A failed fetch of the second symbol leaves "dollar" empty and the command still succeeds. A
  // failed fetch of the main symbol ends the command with that text and posts nothing, so only the
  // first call's request is counted.
  answer("6E.v.0", fail("fetch_ohlcv: no range fetched"));
  ASSERT_TRUE(call("run_backtest", args(1, 0, 5, "{}")).ok);
  EXPECT_TRUE(posted().find("dollar")->as_array().empty());
  answer("ES.v.0", fail("DATABENTO_API_KEY not set"));
  EXPECT_EQ(call("run_backtest", args(1, 0, 5, "{}")), error("DATABENTO_API_KEY not set"));
  EXPECT_EQ(service.request_count(), 1u);
}

TEST_F(BacktestTest, ProductionFetchSaysItIsNotAvailable) {
  // With default options, the fetch answers kOhlcvUnavailable and nothing is posted.
  set_ai_options(ctx, AiOptions{});
  EXPECT_EQ(call("run_backtest", args(1, 0, 5, "{}")), error(std::string(kOhlcvUnavailable)));
  EXPECT_EQ(service.request_count(), 0u);
}

TEST_F(BacktestTest, ServiceFailures) {
  answer("ES.v.0", ten_minutes());
  const std::string url = service.url("/backtest");
  // A 500 status gives the status text with the full URL, even though the body is JSON. A 200 with
  // a non-JSON body gives a decoding error. Arguments without params or with negative years are
  // refused before posting, which leaves two requests.
  service.on("POST", "/backtest", fakes::Reply::json(500, R"({"error":"strategy crashed"})"));
  EXPECT_EQ(call("run_backtest", args(1, 0, 5, "{}")),
            error(fmt::format("HTTP status server error (500 Internal Server Error) for url ({})", url)));
  service.on("POST", "/backtest", fakes::Reply::text(200, "done"));
  const Answer odd = call("run_backtest", args(1, 0, 5, "{}"));
  EXPECT_TRUE(!odd.ok && odd.text.starts_with("error decoding response body: ")) << odd.text;
  for (const char* bad : {R"({"symbol":"ES","years":1,"back":0,"tfMin":5})",
                          R"({"symbol":"ES","years":-1,"back":0,"tfMin":5,"params":{}})"}) {
    EXPECT_FALSE(call("run_backtest", bad).ok) << bad;
  }
  EXPECT_EQ(service.request_count(), 2u);
}

// The high and low are the larger and smaller of open and close.
Candle bar(std::int64_t time, double open, double close, double volume = 1) {
  return {time, open, std::max(open, close), std::min(open, close), close, volume};
}

TEST(BacktestResample, Buckets) {
  const std::int64_t t = kTen;
  struct Case {
    const char* name;
    std::vector<Candle> bars;
    std::uint32_t minutes;
    std::vector<Candle> expected;
  };
  const std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Expected behaviour: with 0 or 1 minutes the bars are returned untouched, even when unsorted.
  // Otherwise bars are sorted stably by time and floored to multiples of minutes*60, so -1 goes to
  // -300 and -301 to -600. Each bucket takes the first open, the last close, the highest high, the
  // lowest low and the summed volume, and gaps produce no bars. Flooring kMin would leave the
  // 64-bit range, so its bucket is expected to start at kMin.
  const Case cases[] = {
      {"one-minute kept as given (unsorted too)", {bar(t + 60, 1, 2), bar(t, 3, 4)}, 1, {bar(t + 60, 1, 2), bar(t, 3, 4)}},
      {"zero is one", {bar(t + 60, 1, 2), bar(t, 3, 4)}, 0, {bar(t + 60, 1, 2), bar(t, 3, 4)}},
      {"empty", {}, 5, {}},
      {"ten minutes into two", ten_minutes(), 5,
       {{t, 100, 104, 99, 103, 10}, {t + 300, 105, 109, 100, 108, 10}}},
      {"10:59 and 11:00 are two hours", {bar(t + 59 * 60, 1, 2), bar(t + 3600, 3, 4)}, 60,
       {bar(t, 1, 2), bar(t + 3600, 3, 4)}},
      {"unsorted is sorted first", {bar(t + 120, 3, 4), bar(t, 1, 2), bar(t + 60, 2, 3)}, 5,
       {{t, 1, 4, 1, 4, 3}}},
      {"equal times keep their order", {bar(t + 60, 5, 6), bar(t, 1, 2), bar(t + 60, 7, 8)}, 5, {{t, 1, 8, 1, 8, 3}}},
      {"gaps make no bars", {bar(t, 1, 2), bar(t + 3 * 3600, 3, 4)}, 15, {bar(t, 1, 2), bar(t + 3 * 3600, 3, 4)}},
      {"negative times floor downwards", {bar(-1, 1, 2), bar(-300, 3, 4), bar(-301, 5, 6)}, 5,
       {{-600, 5, 6, 5, 6, 1}, {-300, 3, 4, 1, 2, 2}}},
      {"the earliest second", {bar(kMin, 1, 2), bar(kMin + 1, 3, 4)}, 5, {{kMin, 1, 4, 1, 4, 2}}},
  };
  for (const auto& c : cases) {
    const auto got = backtest_resample_bars(c.bars, c.minutes);
    // Comparing as JSON checks every field of every bar, in order.
    EXPECT_EQ(json::to_json(got), json::to_json(c.expected)) << c.name;
  }
}

}  // namespace
}  // namespace dk
