// One-minute bars: the 15/20-minute ends and their memory, empty windows, the dataset-range fallback and its log
// lines, the entitlement gate's state table, and the probe's sentences.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "marketdata/entitlement.hpp"
#include "marketdata/ohlcv_fetch.hpp"
#include "support.hpp"

namespace dk {
namespace {

using fakes::dbn_ohlcv;
using fakes::FakeDatabento;
using test::Answer;
using test::error;
using test::ok;
using namespace std::chrono_literals;

// The lowercase phrase "requires a subscription" in this text is what marks it as an entitlement
// lapse. GateStateTable shows that the capitalised "Requires a subscription" is not matched.
constexpr const char* kLapse = "Your account requires a subscription to GLBX.MDP3";

struct OhlcvTest : test::MarketFixture {
  // Runs the asynchronous fetch for the fixed symbol ES.c.0 to completion and hands back its
  // result, so each test reads like a plain call.
  Result<std::vector<Candle>> fetch(WallTime start, WallTime end) {
    return block_on(fetch_ohlcv(ctx, "ES.c.0", start, end));
  }
  // Reads the fake wall clock through the same function the fixture gave to the options, so the
  // test and the code under test see one time.
  WallTime now() const { return wall.fn()(); }
  // Each recorded range request carries its window end as a decimal nanosecond count in the "end"
  // form field.
  std::uint64_t end_of(const fakes::RangeCall& c) const { return std::stoull(c.form.at("end")); }
  // Whole-second now in nanoseconds, minus m minutes. For example, m = 15 subtracts
  // 900'000'000'000 ns, which is the end the first attempt should send.
  std::uint64_t minutes_before_now(int m) const { return now_ns() - static_cast<std::uint64_t>(m) * 60'000'000'000u; }
};

TEST_F(OhlcvTest, TriesFifteenThenTwentyAndRemembersTheOffsetThatWorked) {
  log::Capture capture;
  // Only the very first range request fails. Every later request, including those of the second
  // fetch, returns the one bar.
  databento.on_range([](const fakes::RangeCall& c) {
    if (c.number == 1) return FakeDatabento::vendor_error(500, "busy");
    return FakeDatabento::records(3, {dbn_ohlcv(1'700'000'060'999'999'999, 2'500'000'000, 3'000'000'000,
                                                2'000'000'000, 2'500'000'000, 42)});
  });
  auto bars = fetch(now() - 1h, now());
  ASSERT_TRUE(bars) << bars.error();
  ASSERT_EQ(bars->size(), 1u);
  // ts_event is in nanoseconds and the candle time is floored to whole seconds:
  // 1'700'000'060'999'999'999 becomes 1'700'000'060. Prices are scaled by 1e9, so 2'500'000'000
  // reads as 2.5.
  EXPECT_EQ((*bars)[0].time, 1'700'000'060);
  EXPECT_EQ((*bars)[0].open, 2.5);
  EXPECT_EQ((*bars)[0].volume, 42.0);
  // A second fetch goes to 20 first.
  bars = fetch(now() - 1h, now());
  ASSERT_TRUE(bars);
  const auto calls = databento.range_calls();
  // Three requests in all: the first fetch tries now-15m (fails) and then now-20m. The second
  // fetch skips straight to now-20m because the offset that worked is remembered.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(end_of(calls[0]), minutes_before_now(15));
  EXPECT_EQ(end_of(calls[1]), minutes_before_now(20));
  EXPECT_EQ(end_of(calls[2]), minutes_before_now(20));
  EXPECT_EQ(calls[0].form.at("schema"), "ohlcv-1m");
  const auto lines = test::lines_of(capture, "databento");
  ASSERT_GE(lines.size(), 2u);
  // A failed attempt is logged with its elapsed milliseconds and the vendor error. The success
  // line gives the bar count and the end that worked.
  EXPECT_TRUE(lines[0].starts_with("INFO fetch_ohlcv ES.c.0: end=now-15m failed in ")) << lines[0];
  EXPECT_NE(lines[0].find("ms (databento: HTTP 500: busy)"), std::string::npos) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("INFO fetch_ohlcv ES.c.0: 1 bars in ")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with("ms (end=now-20m)")) << lines[1];
}

TEST_F(OhlcvTest, EmptyWindowsSendNothingOrDropTheEarlierError) {
  // Start within the last 15 minutes: nothing is sent.
  auto bars = fetch(now() - 10min, now());
  ASSERT_TRUE(bars);
  EXPECT_TRUE(bars->empty());
  EXPECT_EQ(databento.request_count(), 0u);
  // Start 16 minutes back: the 15-minute attempt fails, the 20-minute window is empty, so no error.
  databento.on_range([](const fakes::RangeCall&) { return FakeDatabento::vendor_error(500, "busy"); });
  // now-15m is after this start, so it is tried and fails. now-20m is before the start, so that
  // window is empty, and an empty window wins over the earlier 500.
  bars = fetch(now() - 16min, now());
  ASSERT_TRUE(bars) << bars.error();
  EXPECT_TRUE(bars->empty());
  // Only the 15-minute attempt went out; the empty 20-minute window sent nothing.
  EXPECT_EQ(databento.range_calls().size(), 1u);
  // An end earlier than now - 20 minutes is used unchanged.
  databento.on_range([](const fakes::RangeCall&) { return FakeDatabento::records(3, {}); });
  ASSERT_TRUE(fetch(now() - 5h, now() - 1h));
  // 3'600'000'000'000 ns is one hour, so the caller's end of now-1h is sent as given, since it is
  // already older than now-20m.
  EXPECT_EQ(end_of(databento.range_calls().back()), now_ns() - 3'600'000'000'000u);
}

TEST_F(OhlcvTest, FallsBackToTheDatasetEnd) {
  log::Capture capture;
  databento.on_range([](const fakes::RangeCall& c) {
    // Calls 1 and 2 are the 15- and 20-minute attempts. Only call 3, made at the dataset's
    // reported end, succeeds.
    if (c.number <= 2) return FakeDatabento::vendor_error(500, "busy");
    return FakeDatabento::records(1, {dbn_ohlcv(1'797'400'000'000'000'000, 1, 1, 1, 1, 1, 0x11)});
  });
  databento.on_dataset_range(fakes::Reply::json(200, R"({"start":"2010-06-06T00:00:00.000000000Z",)"
                                                     R"("end":"2026-12-17T10:00:00.500000000Z"})"));
  auto bars = fetch(now() - 5h, now());
  ASSERT_TRUE(bars) << bars.error();
  EXPECT_EQ(bars->size(), 1u);
  // The third request's end is the dataset end parsed to nanoseconds, keeping its half-second
  // fraction.
  EXPECT_EQ(end_of(databento.range_calls().back()), 1'797'501'600'500'000'000u);
  const auto sent = databento.server.requests();
  // The metadata request is located as the first GET among everything the fake server received.
  const auto range_request = std::find_if(sent.begin(), sent.end(), [](const auto& r) { return r.method == "GET"; });
  ASSERT_NE(range_request, sent.end());
  EXPECT_EQ(range_request->target, "/v0/metadata.get_dataset_range?dataset=GLBX.MDP3");
  // The metadata request is authenticated with the same Authorization header the range requests
  // carry.
  EXPECT_EQ(range_request->header("Authorization"), databento.range_calls().front().authorization);
  const auto lines = test::lines_of(capture, "databento");
  // Three log lines: two failed attempts, then the success, which names the available edge and its
  // text as the end used.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[2].ends_with("ms (end=available_edge 2026-12-17T10:00:00.500000000Z)")) << lines[2];

  // A failed dataset-range request: the last attempt's error, and a warning.
  log::Capture second;
  databento.on_range([](const fakes::RangeCall&) { return FakeDatabento::vendor_error(500, "still busy"); });
  // With the fallback also failing, the result is the last range attempt's error, not the 503. The
  // 503 appears only in the third log line, a warning.
  databento.on_dataset_range(fakes::Reply::json(503, R"({"detail":"down"})"));
  bars = fetch(now() - 5h, now());
  ASSERT_FALSE(bars);
  EXPECT_EQ(bars.error(), "databento: HTTP 500: still busy");
  const auto warned = test::lines_of(second, "databento");
  ASSERT_EQ(warned.size(), 3u);
  EXPECT_EQ(warned[2], "WARN fetch_ohlcv ES.c.0: get_dataset_range fallback failed (databento: HTTP 503: down)");

  // The fallback end at or before the start: an empty list.
  databento.on_dataset_range(fakes::Reply::json(200, R"({"end":"2026-12-17T06:00:00Z"})"));
  bars = fetch(now() - 5h, now());
  ASSERT_TRUE(bars);
  EXPECT_TRUE(bars->empty());
}

TEST_F(OhlcvTest, GateStateTable) {
  log::Capture capture;
  // Clear: passes, nothing logged; restored while clear logs nothing.
  EXPECT_TRUE(databento_entitlement_gate(ctx));
  databento_entitlement_restored(ctx);
  EXPECT_TRUE(test::lines_of(capture, "databento").empty());
  // Phrases are exact and case-sensitive.
  EXPECT_TRUE(databento_is_entitlement_error("no license to access this"));
  EXPECT_FALSE(databento_is_entitlement_error("Requires a subscription"));
  // A text without an entitlement phrase comes back unchanged and leaves the gate clear, as the
  // next line checks.
  EXPECT_EQ(databento_entitlement_lapsed(ctx, "other"), "other");
  EXPECT_TRUE(databento_entitlement_gate(ctx));
  // Lapse: one warning; refused until 600 whole seconds have passed.
  EXPECT_EQ(databento_entitlement_lapsed(ctx, kLapse), kLapse);
  steady.advance(300s);
  // The lapse mark moves to t=300s. The refusal lasts 600 s from that mark, so t=899.999s is
  // refused and t=900s lets one probe through.
  EXPECT_EQ(databento_entitlement_lapsed(ctx, kLapse), kLapse);  // renews the mark, no second warning
  steady.advance(599'999ms);
  EXPECT_FALSE(databento_entitlement_gate(ctx));
  steady.advance(1ms);
  // The first caller after the pause expires becomes the probe. Others stay refused until restored
  // is called.
  EXPECT_TRUE(databento_entitlement_gate(ctx));   // the probe
  EXPECT_FALSE(databento_entitlement_gate(ctx));  // everyone else waits
  databento_entitlement_restored(ctx);
  EXPECT_TRUE(databento_entitlement_gate(ctx));
  // Two lapses produced a single warning, and restoring produced a single info line. Nothing else
  // is logged under the target.
  EXPECT_EQ(test::lines_of(capture, "databento"),
            (std::vector<std::string>{
                "WARN historical entitlement lapsed \u2014 pausing requests, probing every 10m (resubscribe to "
                "restore CME data)",
                "INFO historical entitlement restored \u2014 connected"}));
}

TEST_F(OhlcvTest, ALapsedFetchPausesAndOneProbeGoesThroughAmongConcurrentCallers) {
  databento.on_range([](const fakes::RangeCall&) { return FakeDatabento::vendor_error(403, kLapse); });
  databento.on_dataset_range(fakes::Reply::json(200, R"({"end":"2026-12-17T11:00:00Z"})"));
  auto bars = fetch(now() - 5h, now());
  ASSERT_FALSE(bars);
  EXPECT_NE(bars.error().find(kLapse), std::string::npos);
  // The three requests are now-15m, now-20m and the dataset-end fallback. Each returned the 403
  // lapse text.
  EXPECT_EQ(databento.range_calls().size(), 3u);
  // While paused, load_delta is refused with the paused text and sends nothing, so the range count
  // stays at three.
  EXPECT_EQ(call("load_delta", R"({"symbol":"ES.v.0"})"), error(std::string(kEntitlementPausedText)));
  EXPECT_EQ(databento.range_calls().size(), 3u);

  // Exactly the 600 s needed for a probe to be due.
  steady.advance(600s);
  // Holding each reply keeps the probe in flight while the other four callers arrive, so they
  // reach the gate concurrently.
  databento.hold_replies(300ms);
  databento.on_range([](const fakes::RangeCall&) { return FakeDatabento::records(3, {}); });
  std::vector<std::future<Answer>> answers;
  for (int i = 0; i < 5; ++i) {
    answers.push_back(std::async(std::launch::async, [this] {
      return test::call_and_wait(router, "load_delta", R"({"symbol":"ES.v.0"})", nullptr);
    }));
  }
  int passed = 0;
  for (auto& a : answers) {
    const Answer got = a.get();
    if (got.ok) {
      ++passed;
    } else {
      EXPECT_EQ(got.text, kEntitlementPausedText);
    }
  }
  // One caller went through as the probe and made one new range request. The other four got the
  // paused text.
  EXPECT_EQ(passed, 1);
  EXPECT_EQ(databento.range_calls().size(), 4u);
  // A successful delta leaves the pause in force.
  EXPECT_EQ(call("load_delta", R"({"symbol":"ES.v.0"})"), error(std::string(kEntitlementPausedText)));
}

TEST_F(OhlcvTest, ProbeSentences) {
  // With no key the probe answers with its guidance sentence and sends no request.
  env.unset("DATABENTO_API_KEY");
  EXPECT_EQ(call("probe_databento"), error("No key set. Paste your Databento API key (it starts with \"db-\") into the "
                                          "field, then click outside it."));
  EXPECT_EQ(databento.request_count(), 0u);

  env.set("DATABENTO_API_KEY", test::kTestKey);
  // The fake's default range reply has no bars, which the probe reports as a sentence rather than
  // a success.
  EXPECT_EQ(call("probe_databento"), error("Key accepted, but no bars came back. Try again on a trading day."));
  const auto calls = databento.range_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].form.at("symbols"), "ES.c.0");
  // 432'000'000'000'000 ns is 432'000 s, five days back from now.
  EXPECT_EQ(calls[0].form.at("start"), std::to_string(now_ns() - 432'000'000'000'000u));

  databento.on_range([](const fakes::RangeCall&) {
    // A record with rtype 0x20 is counted as a bar too, so both records add up to "2 ES 1-min
    // bars".
    return FakeDatabento::records(2, {dbn_ohlcv(1, 1, 1, 1, 1, 1), dbn_ohlcv(2, 1, 1, 1, 1, 1, 0x20)});
  });
  EXPECT_EQ(call("probe_databento"), ok("\"Connected. 2 ES 1-min bars in the last 5 days.\""));
}

}  // namespace
}  // namespace dk
