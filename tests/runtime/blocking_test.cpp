// Blocking work on its own pool: values and exceptions come back to the awaiting task, the runtime's threads stay
// free meanwhile, and an aborted waiter is torn down only after its work has finished (the result dropped).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timer.hpp"
#include "support.hpp"

namespace dk {
namespace {

using namespace std::chrono_literals;

TEST(RunBlocking, ValuesVoidAndExceptionsReachTheAwaitingTask) {
  EXPECT_EQ(block_on([]() -> Task<std::string> {
              co_return co_await run_blocking([] { return std::string("from the blocking pool"); });
            }()),
            "from the blocking pool");
  int touched = 0;
  block_on([](int& out) -> Task<void> { co_await run_blocking([&out] { out = 7; }); }(touched));
  EXPECT_EQ(touched, 7);
  EXPECT_THROW(block_on([]() -> Task<int> {
                 co_return co_await run_blocking([]() -> int { throw std::runtime_error("store gone"); });
               }()),
               std::runtime_error);
}

TEST(RunBlocking, WorkRunsOffTheRuntimeThreads) {
  const bool on_pool = block_on([]() -> Task<bool> {
    co_return co_await run_blocking([] { return Runtime::on_pool_thread(); });
  }());
  EXPECT_FALSE(on_pool);
}

// Many slow calls at once leave a short timer on time: the runtime's threads are never the ones that wait.
TEST(RunBlocking, SlowWorkLeavesTimersOnTime) {
  std::vector<TaskHandle> slow;
  for (int i = 0; i < 16; ++i) {
    slow.push_back(spawn([]() -> Task<void> { co_await run_blocking([] { std::this_thread::sleep_for(300ms); }); }()));
  }
  // The deadline is taken here, outside the runtime: a blocked pool would start the timer's task late too.
  const auto deadline = std::chrono::steady_clock::now() + 10ms;
  const auto late = block_on([](std::chrono::steady_clock::time_point deadline) -> Task<std::chrono::steady_clock::duration> {
    co_await sleep_until(deadline);
    co_return std::chrono::steady_clock::now() - deadline;
  }(deadline));
  EXPECT_LT(late, 100ms);
  for (auto& h : slow) h.wait();
}

TEST(RunBlocking, AnAbortedWaiterOutlivesItsWorkAndDropsTheResult) {
  std::atomic<bool> release{false};
  std::atomic<bool> work_done{false};
  std::atomic<bool> destroyed{false};
  std::atomic<bool> resumed{false};
  std::atomic<bool> destroyed_before_work_done{false};
  TaskHandle h = spawn([](std::atomic<bool>& release, std::atomic<bool>& work_done, std::atomic<bool>& destroyed,
                          std::atomic<bool>& resumed) -> Task<void> {
    test::SetOnDestroy guard{&destroyed};
    std::string local = "frame local";
    std::string seen = co_await run_blocking([&] {
      while (!release.load()) std::this_thread::sleep_for(1ms);
      std::string copy = local;  // the frame is still alive while the work runs
      work_done = true;
      return copy;
    });
    resumed = true;
  }(release, work_done, destroyed, resumed));
  test::let_it_suspend();
  h.abort();
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(destroyed.load()) << "the frame went while its work could still use it";
  EXPECT_FALSE(h.finished());
  destroyed_before_work_done = destroyed.load() && !work_done.load();
  release = true;
  h.wait();
  EXPECT_TRUE(work_done.load());
  EXPECT_TRUE(destroyed.load());
  EXPECT_FALSE(destroyed_before_work_done.load());
  EXPECT_FALSE(resumed.load());
  EXPECT_TRUE(h.aborted());
}

}  // namespace
}  // namespace dk
