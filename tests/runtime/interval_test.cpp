// Interval: the first tick at once, the cadence after it, what happens after missed ticks, reset, and abort.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/channel.hpp"
#include "runtime/interval.hpp"
#include "runtime/runtime.hpp"
#include "runtime/select.hpp"
#include "runtime/timer.hpp"
#include "support.hpp"

namespace dk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Tick {
  Clock::time_point due;
  Clock::time_point woke;
};

Task<std::vector<Tick>> take_ticks(Interval& interval, int count, std::chrono::milliseconds busy_after_first) {
  std::vector<Tick> ticks;
  for (int i = 0; i < count; ++i) {
    const Clock::time_point due = co_await interval.tick();
    ticks.push_back({due, Clock::now()});
    if (i == 0 && busy_after_first > 0ms) co_await sleep_for(busy_after_first);
  }
  co_return ticks;
}

TEST(Interval, FirstTickIsImmediateThenOneEveryPeriod) {
  const auto created = Clock::now();
  Interval interval(200ms);
  const std::vector<Tick> ticks = block_on(take_ticks(interval, 4, 0ms));
  ASSERT_EQ(ticks.size(), 4u);
  EXPECT_LT(ticks[0].woke - created, 150ms);  // no period before the first tick (with room for a loaded machine)
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    EXPECT_EQ(ticks[i].due - ticks[i - 1].due, 200ms) << "tick " << i;  // on the grid
    EXPECT_GE(ticks[i].woke, ticks[i].due) << "tick " << i;             // never early
  }
}

struct MissedCase {
  const char* name;
  MissedTicks missed;
};

class IntervalMissed : public testing::TestWithParam<MissedCase> {};

TEST_P(IntervalMissed, ALateConsumerGetsOneTickAtOnceThenTheCadence) {
  constexpr auto kPeriod = 100ms;
  Interval interval(kPeriod, GetParam().missed);
  // Busy for 3.5 periods after the first tick: ticks 1, 2 and 3 are missed.
  const std::vector<Tick> ticks = block_on(take_ticks(interval, 3, 350ms));
  ASSERT_EQ(ticks.size(), 3u);
  const Clock::time_point start = ticks[0].due;
  // One late tick, straight away, no burst of the missed ones.
  EXPECT_LT(ticks[1].woke - ticks[0].woke, 350ms + kPeriod);
  if (GetParam().missed == MissedTicks::skip) {
    EXPECT_EQ(ticks[1].due, start + kPeriod);
    EXPECT_EQ(ticks[2].due, start + 4 * kPeriod);  // back on the grid; 2 and 3 dropped
  } else {
    // Each tick is due a period after the previous one was taken (a moment before its consumer saw it).
    EXPECT_GE(ticks[1].due, start + kPeriod);
    EXPECT_LE(ticks[1].due, ticks[0].woke + kPeriod);
    EXPECT_GE(ticks[2].due - ticks[1].woke, kPeriod - 25ms);
    EXPECT_LE(ticks[2].due - ticks[1].woke, kPeriod);
  }
  EXPECT_GE(ticks[2].woke, ticks[2].due);
}

INSTANTIATE_TEST_SUITE_P(Policies, IntervalMissed,
                         testing::Values(MissedCase{"Skip", MissedTicks::skip}, MissedCase{"Delay", MissedTicks::delay}),
                         [](const testing::TestParamInfo<MissedCase>& info) { return std::string(info.param.name); });

TEST(Interval, ResetPostponesTheNextTickByAPeriod) {
  Interval interval(60ms);
  const Clock::time_point first = block_on([](Interval& i) -> Task<Clock::time_point> { co_return co_await i.tick(); }(interval));
  std::this_thread::sleep_for(40ms);
  const Clock::time_point reset_at = Clock::now();
  interval.reset();
  const Clock::time_point second = block_on([](Interval& i) -> Task<Clock::time_point> { co_return co_await i.tick(); }(interval));
  EXPECT_GE(second - reset_at, 60ms);
  EXPECT_GT(second, first + 60ms);
}

TEST(Interval, AbortWhileWaitingTearsTheTaskDownAtOnce) {
  Interval interval(1h);
  std::atomic<bool> destroyed{false};
  std::atomic<int> ticks{0};
  const TaskHandle waiter = spawn([](Interval& i, std::atomic<bool>& flag, std::atomic<int>& n) -> Task<void> {
    test::SetOnDestroy guard{&flag};
    for (;;) {
      co_await i.tick();
      ++n;
    }
  }(interval, destroyed, ticks));
  ASSERT_TRUE(test::eventually([&] { return ticks.load() == 1; }));  // the immediate first tick
  test::let_it_suspend();
  const auto asked = Clock::now();
  waiter.abort();
  waiter.wait();
  EXPECT_LT(Clock::now() - asked, 5s);
  EXPECT_TRUE(waiter.aborted());
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(ticks, 1);
}

TEST(Interval, TicksKeepTheirCadenceWhileABusierSourceWinsMostRaces) {
  // A heartbeat raced against a stream of messages: the tick waits that lose are withdrawn over and over, and
  // still every tick comes, on its grid, close to its time.
  Channel<int> messages(0);
  const TaskHandle producer = spawn([](Channel<int>& c) -> Task<void> {
    for (int i = 0; i < 300; ++i) {
      (void)co_await c.send(i);
      co_await sleep_for(1ms);
    }
    c.close();
  }(messages));
  const auto [ticks, received] = block_on([](Channel<int>& c) -> Task<std::pair<std::vector<Tick>, int>> {
    Interval heartbeat(50ms);
    std::vector<Tick> seen;
    int values = 0;
    for (;;) {
      auto got = co_await select(c.recv(), heartbeat.tick());
      if (got.index() == 1) {
        seen.push_back({std::get<1>(got), Clock::now()});
        continue;
      }
      if (!std::get<0>(got)) break;
      ++values;
    }
    co_return std::pair{seen, values};
  }(messages));
  producer.wait();
  EXPECT_EQ(received, 300);
  ASSERT_GE(ticks.size(), 4u);  // 300 messages take at least 300 ms
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    EXPECT_EQ((ticks[i].due - ticks[0].due) % 50ms, 0ms) << "tick " << i;
    EXPECT_GT(ticks[i].due, ticks[i - 1].due) << "tick " << i;
    EXPECT_LT(ticks[i].woke - ticks[i].due, 1s) << "tick " << i;
  }
}

TEST(Interval, RejectsANonPositivePeriod) {
  EXPECT_THROW(Interval(0ms), std::invalid_argument);
  EXPECT_THROW(Interval(-1ms), std::invalid_argument);
}

}  // namespace
}  // namespace dk
