// Daily bars: range clamping, the 732-day windows and at most ten in flight, the newest window's earlier ends, one
// failing window failing the call, the join's order and de-duplication, and an abort reaching every window.
#include <gtest/gtest.h>

#include "marketdata/daily_bars.hpp"
#include "support.hpp"

namespace dk {
namespace {

using fakes::dbn_ohlcv;
using fakes::FakeDatabento;
using namespace std::chrono_literals;

constexpr std::int64_t kFloorSeconds = 1'275'782'400;  // 2010-06-06T00:00:00Z
constexpr std::int64_t kToday = 1'797'465'600;         // 2026-12-17T00:00:00Z, the fake wall clock's day
constexpr std::int64_t kDay = 86'400;
constexpr std::uint64_t kNs = 1'000'000'000;

WallTime at(std::int64_t seconds) { return WallTime(std::chrono::seconds(seconds)); }

std::string bar_at(std::int64_t seconds, std::int64_t open = 1'000'000'000) {
  return dbn_ohlcv(static_cast<std::uint64_t>(seconds) * kNs, open, open, open, open, 1, 0x23);
}

struct DailyTest : test::MarketFixture {
  Result<std::vector<Candle>> daily(std::int64_t start, std::int64_t end) {
    return block_on(databento_daily_bars(ctx, "ES.c.0", at(start), at(end)));
  }
  std::vector<std::pair<std::uint64_t, std::uint64_t>> windows() const {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const auto& c : databento.range_calls()) out.emplace_back(std::stoull(c.form.at("start")) / kNs,
                                                                    std::stoull(c.form.at("end")) / kNs);
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(DailyTest, ClampsTheRange) {
  auto bars = daily(kFloorSeconds - 10 * kDay, kFloorSeconds);
  ASSERT_TRUE(bars);
  EXPECT_TRUE(bars->empty());
  EXPECT_EQ(databento.request_count(), 0u);
  // 2001-01-01 to next year: [2010-06-06, today 00:00) in 732-day windows, the newest ending today.
  ASSERT_TRUE(daily(978'307'200, kToday + 400 * kDay));
  const auto w = windows();
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w.front().first, static_cast<std::uint64_t>(kFloorSeconds));
  EXPECT_EQ(w.back().second, static_cast<std::uint64_t>(kToday));
  EXPECT_EQ(databento.range_calls().front().form.at("schema"), "ohlcv-1d");
}

TEST_F(DailyTest, ElevenWindowsRunAtMostTenAtOnce) {
  // The fake holds every reply until ten requests are in: the first waits for the tenth's TLS exchange, which under
  // a sanitizer on a loaded machine can take longer than the fixture's short idle limit.
  options.idle_timeout = 60s;
  set_marketdata_options(ctx, options);
  databento.gather_replies(10);
  const std::int64_t start = kFloorSeconds;
  const std::int64_t end = start + 7'321 * kDay;
  *wall.now = at(end + 10 * kDay);
  auto bars = daily(start, end);
  ASSERT_TRUE(bars) << bars.error();
  const auto w = windows();
  ASSERT_EQ(w.size(), 11u);
  EXPECT_EQ(w[0], std::make_pair(static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(start + 732 * kDay)));
  EXPECT_EQ(w[10], std::make_pair(static_cast<std::uint64_t>(start + 7'320 * kDay), static_cast<std::uint64_t>(end)));
  EXPECT_EQ(databento.most_in_flight(), 10u);
}

TEST_F(DailyTest, TheNewestWindowTriesEarlierEnds) {
  // Exactly 732 days: one window, the newest. k = 0 fails, k = 1 succeeds.
  databento.on_range([](const fakes::RangeCall& c) {
    if (c.number == 1) return FakeDatabento::vendor_error(500, "not yet");
    return FakeDatabento::records(3, {bar_at(kToday - 2 * kDay)});
  });
  auto bars = daily(kToday - 732 * kDay, kToday);
  ASSERT_TRUE(bars) << bars.error();
  EXPECT_EQ(bars->size(), 1u);
  auto calls = databento.range_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(std::stoull(calls[1].form.at("end")), static_cast<std::uint64_t>(kToday - kDay) * kNs);

  // 2 days 12 hours, every attempt failing: k = 0, 1, 2, then the last error.
  databento.on_range([](const fakes::RangeCall& c) {
    return FakeDatabento::vendor_error(500, "attempt " + std::to_string(c.number));
  });
  bars = daily(kToday - 2 * kDay - kDay / 2, kToday);
  ASSERT_FALSE(bars);
  EXPECT_EQ(bars.error(), "databento: HTTP 500: attempt 5");
  EXPECT_EQ(databento.range_calls().size(), 5u);
}

TEST_F(DailyTest, OneFailingWindowFailsTheCall) {
  const std::int64_t start = kToday - 3 * 732 * kDay;
  databento.on_range([=](const fakes::RangeCall& c) {
    if (std::stoull(c.form.at("start")) == static_cast<std::uint64_t>(start) * kNs) {
      return FakeDatabento::records(3, {bar_at(start), dbn_ohlcv(1, 1, 1, 1, 1, 1, 0x00)});  // a trade-type record
    }
    return FakeDatabento::records(3, {bar_at(start + 800 * kDay)});
  });
  auto bars = daily(start, kToday);
  ASSERT_FALSE(bars);
  EXPECT_NE(bars.error().find("is not an OHLCV record"), std::string::npos) << bars.error();
  EXPECT_EQ(databento.range_calls().size(), 3u);
}

TEST_F(DailyTest, JoinsSortedWithoutRepeatedTimes) {
  const std::int64_t start = kToday - 2 * 732 * kDay;
  databento.on_range([=](const fakes::RangeCall& c) {
    if (std::stoull(c.form.at("start")) == static_cast<std::uint64_t>(start) * kNs) {
      return FakeDatabento::records(3, {bar_at(start + 2 * kDay), bar_at(start + kDay)});
    }
    return FakeDatabento::records(3, {bar_at(start + kDay), bar_at(start + 900 * kDay)});
  });
  auto bars = daily(start, kToday);
  ASSERT_TRUE(bars) << bars.error();
  ASSERT_EQ(bars->size(), 3u);
  EXPECT_EQ((*bars)[0].time, start + kDay);
  EXPECT_EQ((*bars)[1].time, start + 2 * kDay);
  EXPECT_EQ((*bars)[2].time, start + 900 * kDay);
}

TEST_F(DailyTest, AbortingTheCallAbortsEveryWindowInFlight) {
  databento.on_range([](const fakes::RangeCall&) { return FakeDatabento::stall(); });
  options.idle_timeout = 60s;
  set_marketdata_options(ctx, options);
  auto call = spawn([](Context& c) -> Task<void> {
    (void)co_await databento_daily_bars(c, "ES.c.0", at(kToday - 3 * 732 * kDay), at(kToday));
  }(ctx));
  ASSERT_TRUE(databento.server.wait_for_requests(3, 10s));
  call.abort();
  call.wait();
  EXPECT_TRUE(databento.server.wait_for_dropped(3, 10s));
}

TEST_F(DailyTest, WindowsOfARange) {
  EXPECT_EQ(daily_windows(at(kToday - 733 * kDay), at(kToday), at(kToday + 3600)).size(), 2u);
  EXPECT_EQ(daily_windows(at(kToday - 732 * kDay), at(kToday), at(kToday + 3600)).size(), 1u);
  EXPECT_TRUE(daily_windows(at(kToday - kDay), at(kToday + 3600), at(kToday - kDay + 10)).empty());
}

}  // namespace
}  // namespace dk
