// Task values, exceptions and nesting; spawn, join, wait, block_on and post.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/result.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timer.hpp"
#include "support.hpp"

namespace dk {
namespace {

using namespace std::chrono_literals;

Task<int> answer() { co_return 42; }

// Recurses depth levels and adds one on the way back, so add_one(n) yields n, and n sets how many
// awaits are nested.
Task<int> add_one(int depth) {
  if (depth == 0) co_return 0;
  const int below = co_await add_one(depth - 1);
  co_return below + 1;
}

Task<std::unique_ptr<std::string>> boxed(std::string text) { co_return std::make_unique<std::string>(std::move(text)); }

// Negative input becomes an error Result rather than an exception; otherwise the value doubles, so
// 21 gives 42.
Task<Result<int>> checked(int value) {
  if (value < 0) co_return fail("value must not be negative");
  co_return value * 2;
}

Task<void> touch(int& target, int value) {
  target = value;
  co_return;
}

// The co_return makes this a coroutine, so the throw is caught into the task and surfaces where
// the task is awaited or blocked on, not at the call.
Task<int> thrower() {
  throw std::runtime_error("inner failure");
  co_return 0;
}

Task<std::string> catch_nested() {
  try {
    co_await thrower();
  } catch (const std::runtime_error& e) {
    co_return std::string("caught: ") + e.what();
  }
  co_return "not thrown";
}

// Suspends once per step and adds add_one(i), which is i, so the total is 1 + … + n; for 50 that
// is 1275.
Task<int> suspending_sum(int n) {
  int sum = 0;
  for (int i = 1; i <= n; ++i) {
    co_await sleep_for(0ms);
    sum += co_await add_one(i);
  }
  co_return sum;
}

TEST(Task, ReturnsValuesOfEveryKind) {
  EXPECT_EQ(block_on(answer()), 42);
  EXPECT_EQ(*block_on(boxed("move only")), "move only");
  int target = 0;
  block_on(touch(target, 7));
  EXPECT_EQ(target, 7);
}

TEST(Task, CarriesResultErrors) {
  const Result<int> good = block_on(checked(21));
  ASSERT_TRUE(good.has_value());
  EXPECT_EQ(*good, 42);
  const Result<int> bad = block_on(checked(-1));
  ASSERT_TRUE(bad.has_error());
  EXPECT_EQ(bad.error(), "value must not be negative");
}

TEST(Task, PropagatesExceptionsThroughAwaits) {
  EXPECT_EQ(block_on(catch_nested()), "caught: inner failure");
  EXPECT_THROW(block_on(thrower()), std::runtime_error);
}

Task<int> one() { co_return 1; }

Task<long> sum_of_ones(long count) {
  long sum = 0;
  for (long i = 0; i < count; ++i) sum += co_await one();
  co_return sum;
}

TEST(Task, AwaitsThatCompleteAtOnceDoNotGrowTheStack) {
  // A million hand-overs in a loop, and a deep chain, at constant stack depth in every build type.
  EXPECT_EQ(block_on(sum_of_ones(1'000'000)), 1'000'000);
  EXPECT_EQ(block_on(add_one(20000)), 20000);
}

TEST(Task, ResumesAcrossSuspensions) { EXPECT_EQ(block_on(suspending_sum(50)), 50 * 51 / 2); }

// The probe is copied into the coroutine frame, so its destructor running while ran stays false
// shows the frame was freed without the body starting.
Task<void> never_started([[maybe_unused]] test::SetOnDestroy probe, bool& ran) {
  ran = true;
  co_return;
}

TEST(Task, IsLazyAndFreesItsFrameWhenDropped) {
  std::atomic<bool> destroyed{false};
  bool ran = false;
  {
    Task<void> task = never_started(test::SetOnDestroy{&destroyed}, ran);
    destroyed = false;  // the argument's temporary died when the call returned; the frame's copy is what counts
  }
  EXPECT_FALSE(ran);
  EXPECT_TRUE(destroyed);
}

// Takes the task by value and awaits it twice; the second await must throw logic_error.
Task<void> await_twice(Task<int> task) {
  (void)co_await std::move(task);
  (void)co_await std::move(task);  // NOLINT(bugprone-use-after-move): awaiting a task twice is what is tested
}

TEST(Task, AwaitingAFinishedTaskIsAProgrammingError) {
  EXPECT_THROW(block_on(await_twice(answer())), std::logic_error);
}

Task<void> store_after(std::chrono::milliseconds delay, std::atomic<int>& target, int value) {
  co_await sleep_for(delay);
  target = value;
}

// join suspends until other ends, so the store made after its 20 ms sleep is visible when target
// is read.
Task<void> join_then_read(TaskHandle other, std::atomic<int>& target, int& seen) {
  co_await other.join();
  seen = target.load();
}

TEST(Spawn, JoinAndWaitSeeTheTaskEnd) {
  std::atomic<int> target{0};
  TaskHandle handle = spawn(store_after(20ms, target, 5));
  int seen = -1;
  block_on(join_then_read(handle, target, seen));
  EXPECT_EQ(seen, 5);
  EXPECT_TRUE(handle.finished());
  EXPECT_FALSE(handle.aborted());
  handle.wait();  // already ended: returns at once
}

Task<void> fail_later() {
  co_await sleep_for(1ms);
  throw std::runtime_error("spawned failure");
}

Task<void> join_only(TaskHandle other) { co_await other.join(); }

// The spawned task's exception is kept and rethrown by both wait and join, not only by the first
// of them.
TEST(Spawn, JoinAndWaitRethrowTheTasksException) {
  TaskHandle handle = spawn(fail_later());
  EXPECT_THROW(handle.wait(), std::runtime_error);
  EXPECT_THROW(block_on(join_only(handle)), std::runtime_error);
  EXPECT_TRUE(handle.finished());
}

// Discarding the handle does not abort the task: it still stores 9.
TEST(Spawn, DroppedHandleLeavesTheTaskRunning) {
  std::atomic<int> target{0};
  { (void)spawn(store_after(10ms, target, 9)); }
  EXPECT_TRUE(test::eventually([&] { return target.load() == 9; }));
}

// A default-constructed handle refers to no task: abort does nothing, finished is false and the
// handle converts to false.
TEST(Spawn, EmptyHandleIsHarmless) {
  const TaskHandle empty;
  empty.abort();
  EXPECT_FALSE(empty.finished());
  EXPECT_FALSE(empty);
}

// post runs the callable on a pool thread; the test thread itself is not one, and the pool has at
// least two threads.
TEST(Runtime, PostRunsOnThePool) {
  std::promise<bool> on_pool;
  post([&] { on_pool.set_value(Runtime::on_pool_thread()); });
  auto result = on_pool.get_future();
  ASSERT_EQ(result.wait_for(test::kLiveness), std::future_status::ready);
  EXPECT_TRUE(result.get());
  EXPECT_FALSE(Runtime::on_pool_thread());
  EXPECT_GE(Runtime::instance().thread_count(), 2u);
}

// block_on from a pool thread throws logic_error instead of waiting; the promise carries the
// message back to the test thread.
TEST(Runtime, BlockingOnAPoolThreadIsRefused) {
  std::promise<std::string> outcome;
  post([&] {
    try {
      block_on(answer());
      outcome.set_value("blocked");
    } catch (const std::logic_error& e) {
      outcome.set_value(e.what());
    }
  });
  auto result = outcome.get_future();
  ASSERT_EQ(result.wait_for(test::kLiveness), std::future_status::ready);
  EXPECT_EQ(result.get(), "block_on would block a pool thread");
}

}  // namespace
}  // namespace dk
