// Sleeps and the time-out combinator: a value in time, nullopt (with the inner task torn down) when late.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "core/result.hpp"
#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timer.hpp"
#include "support.hpp"

namespace dk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Task<Clock::duration> measure_sleep(std::chrono::milliseconds duration) {
  const auto start = Clock::now();
  co_await sleep_for(duration);
  co_return Clock::now() - start;
}

Task<Clock::time_point> sleep_until_point(Clock::time_point deadline) {
  co_await sleep_until(deadline);
  co_return Clock::now();
}

TEST(Sleep, WaitsAtLeastTheDuration) {
  EXPECT_GE(block_on(measure_sleep(30ms)), 30ms);
  const auto deadline = Clock::now() + 25ms;
  EXPECT_GE(block_on(sleep_until_point(deadline)), deadline);
  EXPECT_GE(block_on(measure_sleep(0ms)), 0ms);  // a zero sleep is a plain suspension point
}

// The guard is a parameter, so it lives in the frame from the call on: a task torn down before it first ran
// destroys it too (a local would never have been built).
Task<int> slow_value(std::chrono::milliseconds delay, int value, std::unique_ptr<test::SetOnDestroy> guard) {
  (void)guard;
  co_await sleep_for(delay);
  co_return value;
}

struct TimeoutCase {
  const char* name;
  std::chrono::milliseconds work;
  std::chrono::milliseconds limit;
  std::optional<int> expected;
};

void PrintTo(const TimeoutCase& c, std::ostream* out) { *out << c.name; }

class WithTimeout : public testing::TestWithParam<TimeoutCase> {};

Task<bool> run_case(TimeoutCase c, std::atomic<bool>& destroyed) {
  const std::optional<int> got = co_await with_timeout(c.limit, slow_value(c.work, 11, std::unique_ptr<test::SetOnDestroy>(new test::SetOnDestroy{&destroyed})));
  EXPECT_EQ(got, c.expected);
  // Whichever way it went, the inner task is gone by the time with_timeout returns.
  co_return destroyed.load();
}

TEST_P(WithTimeout, ReturnsTheValueOrTearsTheInnerTaskDown) {
  std::atomic<bool> destroyed{false};
  EXPECT_TRUE(block_on(run_case(GetParam(), destroyed)));
}

INSTANTIATE_TEST_SUITE_P(Limits, WithTimeout,
                         testing::Values(TimeoutCase{"InTime", 1ms, 20s, 11},
                                         TimeoutCase{"Late", 1h, 30ms, std::nullopt},
                                         TimeoutCase{"ZeroLimitOnLongWork", 1h, 0ms, std::nullopt}),
                         [](const testing::TestParamInfo<TimeoutCase>& info) { return std::string(info.param.name); });

Task<int> fails_soon() {
  co_await sleep_for(1ms);
  throw std::runtime_error("inner failed");
}

Task<void> late_void() { co_await sleep_for(1h); }
Task<void> quick_void() { co_await sleep_for(1ms); }

Task<Result<std::string>> result_of(std::string text) {
  co_await sleep_for(1ms);
  if (text.empty()) co_return fail("empty");
  co_return Result<std::string>(boost::system::in_place_value, std::move(text));
}

TEST(WithTimeoutKinds, VoidResultAndExceptions) {
  EXPECT_TRUE(block_on(with_timeout(20s, quick_void())));
  EXPECT_FALSE(block_on(with_timeout(20ms, late_void())));
  EXPECT_THROW(block_on(with_timeout(20s, fails_soon())), std::runtime_error);

  const auto good = block_on(with_timeout(20s, result_of("fine")));
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(good->value(), "fine");
  const auto bad = block_on(with_timeout(20s, result_of("")));
  ASSERT_TRUE(bad.has_value());
  EXPECT_EQ(bad->error(), "empty");
}


Task<std::optional<std::optional<int>>> timed_recv(Channel<int>& channel, std::chrono::milliseconds limit) {
  co_return co_await with_timeout(limit, channel.recv());
}

TEST(WithTimeoutKinds, OnAChannelReceiveKeepsTheLateMessage) {
  Channel<int> channel(1);
  EXPECT_EQ(block_on(timed_recv(channel, 20ms)), std::nullopt);
  ASSERT_TRUE(channel.try_send(5));
  const auto got = block_on(timed_recv(channel, 20s));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, 5);
}

// Records, when the outer frame dies, whether the inner task was already gone (it may reference the outer frame).
struct RecordOnDestroy {
  std::atomic<bool>* watched;
  std::atomic<bool>* seen_when_destroyed;
  ~RecordOnDestroy() { seen_when_destroyed->store(watched->load()); }
};

Task<void> outer_with_inner(std::atomic<bool>& inner_destroyed, std::atomic<bool>& inner_gone_first,
                            std::atomic<bool>& reached) {
  RecordOnDestroy guard{&inner_destroyed, &inner_gone_first};
  reached = true;
  (void)co_await with_timeout(1h, slow_value(1h, 0, std::unique_ptr<test::SetOnDestroy>(new test::SetOnDestroy{&inner_destroyed})));
}

TEST(WithTimeoutKinds, AbortingTheOuterTaskTearsTheInnerDown) {
  std::atomic<bool> inner_destroyed{false};
  std::atomic<bool> inner_gone_first{false};
  std::atomic<bool> reached{false};
  const TaskHandle handle = spawn(outer_with_inner(inner_destroyed, inner_gone_first, reached));
  ASSERT_TRUE(test::eventually([&] { return reached.load(); }));
  test::let_it_suspend();
  handle.abort();
  handle.wait();
  EXPECT_TRUE(handle.aborted());
  EXPECT_TRUE(inner_destroyed);
  EXPECT_TRUE(inner_gone_first);
}

}  // namespace
}  // namespace dk
