// Notify (one stored permit at most) and AsyncMutex (mutual exclusion, hand-over that skips aborted waiters).
#include <gtest/gtest.h>

#include <vector>

#include "runtime/async_mutex.hpp"
#include "runtime/notify.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timer.hpp"
#include "support.hpp"

namespace dk {
namespace {

using namespace std::chrono_literals;

// Yields true when the notification arrives within limit and false when the limit runs out first;
// the tests use the false case to show that no permit was stored.
Task<bool> notified_within(Notify& notify, std::chrono::milliseconds limit) {
  co_return co_await with_timeout(limit, notify.notified());
}

TEST(Notify, KeepsOnePermitWhenNobodyWaits) {
  Notify notify;
  notify.notify_one();
  EXPECT_TRUE(block_on(notified_within(notify, test::kLiveness)));
}

TEST(Notify, DoesNotAccumulatePermits) {
  Notify notify;
  notify.notify_one();
  notify.notify_one();
  notify.notify_one();
  EXPECT_TRUE(block_on(notified_within(notify, test::kLiveness)));
  EXPECT_FALSE(block_on(notified_within(notify, 30ms)));  // the other two were the same single permit
}

// Each completed wait adds one to woken, so woken counts the waiters released by notifications.
Task<void> count_wakeups(Notify& notify, std::atomic<int>& woken) {
  co_await notify.notified();
  ++woken;
}

TEST(Notify, WakesOneWaiterPerNotify) {
  Notify notify;
  std::atomic<int> woken{0};
  const TaskHandle a = spawn(count_wakeups(notify, woken));
  const TaskHandle b = spawn(count_wakeups(notify, woken));
  test::let_it_suspend();
  notify.notify_one();
  // After the first notify exactly one waiter wakes; the extra 20 ms gives a wrongly woken second
  // waiter time to show up before the count is checked.
  ASSERT_TRUE(test::eventually([&] { return woken.load() == 1; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(woken, 1);
  notify.notify_one();
  a.wait();
  b.wait();
  EXPECT_EQ(woken, 2);
}

TEST(Notify, AnAbortedWaiterDoesNotSwallowTheNotification) {
  Notify notify;
  std::atomic<int> woken{0};
  const TaskHandle first = spawn(count_wakeups(notify, woken));
  // The first waiter registers before the second, so it is the one a notify would pick; aborting
  // it must leave that notify for the second waiter.
  test::let_it_suspend();
  const TaskHandle second = spawn(count_wakeups(notify, woken));
  test::let_it_suspend();
  first.abort();
  first.wait();
  notify.notify_one();
  second.wait();
  EXPECT_EQ(woken, 1);
}

// inside counts tasks between lock and unlock; a max_inside above 1 would show two holders at
// once.
struct Shared {
  AsyncMutex mutex;
  int inside = 0;       // guarded by mutex
  int max_inside = 0;   // guarded by mutex
  long total = 0;       // guarded by mutex
};

Task<void> contend(Shared& shared, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    AsyncMutex::Guard guard = co_await shared.mutex.lock();
    ++shared.inside;
    shared.max_inside = std::max(shared.max_inside, shared.inside);
    co_await sleep_for(0ms);  // hold the lock across a suspension
    ++shared.total;
    --shared.inside;
  }
}

TEST(AsyncMutex, ExcludesUnderContention) {
  constexpr int kTasks = 24;
  constexpr int kRounds = 100;
  Shared shared;
  std::vector<TaskHandle> tasks;
  for (int t = 0; t < kTasks; ++t) tasks.push_back(spawn(contend(shared, kRounds)));
  for (const TaskHandle& task : tasks) task.wait();
  // All tasks have ended, so the lock must be free again, and total must be 24 × 100 = 2400.
  auto guard = shared.mutex.try_lock();
  ASSERT_TRUE(guard.has_value());
  EXPECT_EQ(shared.total, kTasks * kRounds);
  EXPECT_EQ(shared.max_inside, 1);
}

TEST(AsyncMutex, TryLockFailsWhileHeld) {
  AsyncMutex mutex;
  auto held = mutex.try_lock();
  ASSERT_TRUE(held.has_value());
  EXPECT_TRUE(held->owns_lock());
  EXPECT_FALSE(mutex.try_lock().has_value());
  held->unlock();
  EXPECT_FALSE(held->owns_lock());
  EXPECT_TRUE(mutex.try_lock().has_value());
}

// compare_exchange from 0 stores id only for the first task to get the lock, so first_owner names
// that task.
Task<void> lock_and_record(AsyncMutex& mutex, std::atomic<int>& order, int id) {
  auto guard = co_await mutex.lock();
  int expected = 0;
  order.compare_exchange_strong(expected, id);
}

TEST(AsyncMutex, AnAbortedWaiterPassesTheLockOn) {
  AsyncMutex mutex;
  auto held = mutex.try_lock();
  ASSERT_TRUE(held.has_value());
  std::atomic<int> first_owner{0};
  const TaskHandle a = spawn(lock_and_record(mutex, first_owner, 1));
  test::let_it_suspend();
  const TaskHandle b = spawn(lock_and_record(mutex, first_owner, 2));
  test::let_it_suspend();
  // a waits ahead of b; aborting it before held.reset() releases the lock means the hand-over must
  // skip a and reach b.
  a.abort();
  a.wait();
  held.reset();
  b.wait();
  EXPECT_EQ(first_owner, 2);
  EXPECT_TRUE(mutex.try_lock().has_value());
}

Task<void> hold_forever(AsyncMutex& mutex, std::atomic<bool>& holding) {
  auto guard = co_await mutex.lock();
  holding = true;
  co_await sleep_for(1h);
}

// Aborting the holder tears down its frame during the hour-long sleep; the guard's destructor must
// unlock, which try_lock then shows.
TEST(AsyncMutex, AbortingTheHolderUnlocks) {
  AsyncMutex mutex;
  std::atomic<bool> holding{false};
  const TaskHandle holder = spawn(hold_forever(mutex, holding));
  ASSERT_TRUE(test::eventually([&] { return holding.load(); }));
  EXPECT_FALSE(mutex.try_lock().has_value());
  holder.abort();
  holder.wait();
  EXPECT_TRUE(mutex.try_lock().has_value());
}

}  // namespace
}  // namespace dk
