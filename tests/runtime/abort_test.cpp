// Abort: a task waiting in any of the runtime's awaitables is torn down at once (destructors run, nothing
// resumes it later, nothing it waited for is lost); a running task ends at its next suspension point.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/async_mutex.hpp"
#include "runtime/channel.hpp"
#include "runtime/notify.hpp"
#include "runtime/runtime.hpp"
#include "runtime/tcp.hpp"
#include "runtime/timer.hpp"
#include "support.hpp"

namespace dk {
namespace {

using namespace std::chrono_literals;

// Shared between the test thread and a task running on runtime threads, so every flag is atomic
// and is read while the task may still run.
struct Probe {
  std::atomic<bool> reached{false};    // the line before the co_await ran
  std::atomic<bool> resumed{false};    // the line after it ran (must never happen here)
  std::atomic<bool> destroyed{false};  // the frame's destructors ran
};

// One kind of wait: the task that waits, what would have woken it, and the check that nothing was lost.
class Scene {
 public:
  virtual ~Scene() = default;
  // Each test calls these in one order: wait is spawned and aborted while suspended, wake runs
  // only once the abort has finished, then expect_nothing_lost checks that wake's effect was not
  // handed to the dead frame.
  virtual Task<void> wait(Probe& probe) = 0;
  virtual void wake() = 0;
  virtual void expect_nothing_lost() = 0;
};

class TimerScene : public Scene {
 public:
  Task<void> wait(Probe& probe) override {
    // The guard is a local of the coroutine frame, so it is what marks destroyed when an abort
    // tears the frame down.
    test::SetOnDestroy guard{&probe.destroyed};
    probe.reached = true;
    co_await sleep_for(50ms);
    probe.resumed = true;
  }
  // The timer is 50 ms, so after this sleep it has surely expired; if the aborted wait were still
  // registered it would resume the frame, and the test's final resumed check would see it.
  void wake() override { std::this_thread::sleep_for(100ms); }  // past the timer's deadline
  // A timer carries no value, so there is nothing that could be lost.
  void expect_nothing_lost() override {}
};

class ChannelRecvScene : public Scene {
 public:
  Task<void> wait(Probe& probe) override {
    test::SetOnDestroy guard{&probe.destroyed};
    probe.reached = true;
    auto value = co_await channel_.recv();
    probe.resumed = true;
    (void)value;
  }
  // Capacity 1 lets this succeed with no receiver waiting; a receiver left registered after the
  // abort could take the 7 into a dead frame, and the check below would then find the channel
  // empty.
  void wake() override { ASSERT_TRUE(channel_.try_send(7)); }
  void expect_nothing_lost() override { EXPECT_EQ(channel_.try_recv(), 7); }

 private:
  Channel<int> channel_{1};
};

class ChannelSendScene : public Scene {
 public:
  // Fills the only slot so that the send in wait has to suspend.
  ChannelSendScene() { EXPECT_TRUE(channel_.try_send(1)); }
  Task<void> wait(Probe& probe) override {
    test::SetOnDestroy guard{&probe.destroyed};
    probe.reached = true;
    const bool sent = co_await channel_.send(2);  // the channel is full
    probe.resumed = true;
    (void)sent;
  }
  // Taking the 1 frees the slot; a send still registered after the abort could slip its 2 into it,
  // which expect_nothing_lost rules out.
  void wake() override { EXPECT_EQ(channel_.try_recv(), 1); }
  void expect_nothing_lost() override {
    // The aborted send never happened, and the freed slot is usable.
    EXPECT_EQ(channel_.try_recv(), std::nullopt);
    EXPECT_TRUE(channel_.try_send(3));
  }

 private:
  Channel<int> channel_{1};
};

// Own task so that with_timeout can race a single wait on the notification.
Task<void> notified_once(Notify& notify) { co_await notify.notified(); }

class NotifyScene : public Scene {
 public:
  Task<void> wait(Probe& probe) override {
    test::SetOnDestroy guard{&probe.destroyed};
    probe.reached = true;
    co_await notify_.notified();
    probe.resumed = true;
  }
  // Runs after the waiter is gone, so the notification must not be spent on it.
  void wake() override { notify_.notify_one(); }
  void expect_nothing_lost() override {
    // The notification was kept as the permit, so the next waiter passes at once.
    EXPECT_EQ(block_on(with_timeout(test::kLiveness, notified_once(notify_))), true);
  }

 private:
  Notify notify_;
};

class MutexScene : public Scene {
 public:
  // The test thread holds the lock from the start through held_, so wait's lock() must suspend.
  MutexScene() : held_(mutex_.try_lock()) { EXPECT_TRUE(held_.has_value()); }
  Task<void> wait(Probe& probe) override {
    test::SetOnDestroy guard{&probe.destroyed};
    probe.reached = true;
    auto lock = co_await mutex_.lock();
    probe.resumed = true;
  }
  // Dropping the guard unlocks; a lock handed to the aborted waiter would never be released, and
  // the try_lock below would fail.
  void wake() override { held_.reset(); }
  void expect_nothing_lost() override { EXPECT_TRUE(mutex_.try_lock().has_value()); }  // not left locked

 private:
  AsyncMutex mutex_;
  std::optional<AsyncMutex::Guard> held_;
};

Task<std::pair<TcpStream, TcpStream>> connected_pair() {
  // Port 0 lets the operating system choose a free port, read back through local_port for the
  // connect.
  auto listener = TcpListener::bind("127.0.0.1", 0);
  EXPECT_TRUE(listener.has_value());
  // The accept is created before the connect and awaited after it, so the client has a listener to
  // reach.
  auto accepting = listener->accept();
  auto client = co_await TcpStream::connect("127.0.0.1", listener->local_port(), 5s);
  auto server = co_await std::move(accepting);
  EXPECT_TRUE(client.has_value()) << client.error();
  EXPECT_TRUE(server.has_value()) << server.error();
  co_return std::pair{std::move(*client), std::move(*server)};
}

Task<std::string> read_text(TcpStream& stream) {
  char buffer[64];
  auto got = co_await stream.read_some(buffer);
  EXPECT_TRUE(got.has_value());
  // On a failed read the result is an empty string rather than garbage from the buffer.
  co_return std::string(buffer, got.has_value() ? *got : 0);
}

// The text is taken by value, so it lives in the frame for the whole write_all.
Task<void> write_text(TcpStream& stream, std::string text) {
  auto written = co_await stream.write_all(text);
  EXPECT_TRUE(written.has_value());
}

class SocketReadScene : public Scene {
 public:
  // The pair is connected on the test thread before any task waits on it.
  SocketReadScene() : pair_(block_on(connected_pair())) {}
  Task<void> wait(Probe& probe) override {
    test::SetOnDestroy guard{&probe.destroyed};
    probe.reached = true;
    char buffer[16];
    auto got = co_await pair_.first.read_some(buffer);  // the peer never writes
    probe.resumed = true;
    (void)got;
  }
  void wake() override {
    // The peer writes only after the abort, so these bytes can land only where the withdrawn read
    // was waiting.
    block_on(write_text(pair_.second, "late"));
    std::this_thread::sleep_for(20ms);  // let the bytes arrive where the aborted read was waiting
  }
  // The bytes that arrived after the abort are there for the next read.
  void expect_nothing_lost() override { EXPECT_EQ(block_on(read_text(pair_.first)), "late"); }

 private:
  std::pair<TcpStream, TcpStream> pair_;
};

// An hour keeps the other task alive for the whole test unless it is aborted.
Task<void> sleep_long() { co_await sleep_for(1h); }

class JoinScene : public Scene {
 public:
  JoinScene() : other_(spawn(sleep_long())) {}
  // Ends the sleeping task even when a failed assertion leaves the test before wake; a second
  // abort after wake's has no further effect.
  ~JoinScene() override { other_.abort(); }
  Task<void> wait(Probe& probe) override {
    test::SetOnDestroy guard{&probe.destroyed};
    probe.reached = true;
    co_await other_.join();
    probe.resumed = true;
  }
  void wake() override {
    // Ends the joined task and waits for it, which would complete a join still registered by the
    // aborted task.
    other_.abort();
    other_.wait();
  }
  void expect_nothing_lost() override { EXPECT_TRUE(other_.aborted()); }  // joining does not own the other task

 private:
  TaskHandle other_;
};

struct AbortCase {
  const char* name;
  // A fresh Scene per test, so no channel, mutex or socket is shared between cases.
  std::function<std::unique_ptr<Scene>()> make;
};

// Lets gtest print the case name instead of the raw bytes of the parameter.
void PrintTo(const AbortCase& c, std::ostream* out) { *out << c.name; }

class AbortWhileWaiting : public testing::TestWithParam<AbortCase> {};

TEST_P(AbortWhileWaiting, TearsTheTaskDownAndLosesNothing) {
  std::unique_ptr<Scene> scene = GetParam().make();
  Probe probe;
  const TaskHandle handle = spawn(scene->wait(probe));
  ASSERT_TRUE(test::eventually([&] { return probe.reached.load(); }));
  // reached is set just before the co_await, so it alone does not prove the task has suspended;
  // this covers that gap before finished is checked.
  test::let_it_suspend();
  EXPECT_FALSE(handle.finished());

  // After wait returns, the frame must already be destroyed; teardown is not deferred until the
  // awaited event.
  handle.abort();
  handle.wait();
  EXPECT_TRUE(handle.finished());
  EXPECT_TRUE(handle.aborted());
  EXPECT_TRUE(probe.destroyed);

  scene->wake();
  scene->expect_nothing_lost();
  EXPECT_FALSE(probe.resumed);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, AbortWhileWaiting,
    testing::Values(AbortCase{"Timer", [] { return std::unique_ptr<Scene>(new TimerScene); }},
                    AbortCase{"ChannelRecv", [] { return std::unique_ptr<Scene>(new ChannelRecvScene); }},
                    AbortCase{"ChannelSend", [] { return std::unique_ptr<Scene>(new ChannelSendScene); }},
                    AbortCase{"Notify", [] { return std::unique_ptr<Scene>(new NotifyScene); }},
                    AbortCase{"MutexLock", [] { return std::unique_ptr<Scene>(new MutexScene); }},
                    AbortCase{"SocketRead", [] { return std::unique_ptr<Scene>(new SocketReadScene); }},
                    AbortCase{"Join", [] { return std::unique_ptr<Scene>(new JoinScene); }}),
    [](const testing::TestParamInfo<AbortCase>& info) { return std::string(info.param.name); });

// progress is 1 before the zero-length sleep and 2 after it; the test expects 1, so the abort
// requested during the spin ends the task at that sleep.
Task<void> spin_then_suspend(std::atomic<bool>& started, std::atomic<bool>& go, std::atomic<int>& progress) {
  started = true;
  while (!go) std::this_thread::yield();  // running: an abort now cannot stop it here
  progress = 1;
  co_await sleep_for(0ms);
  progress = 2;
}

TEST(Abort, RunningTaskEndsAtItsNextSuspension) {
  std::atomic<bool> started{false};
  std::atomic<bool> go{false};
  std::atomic<int> progress{0};
  const TaskHandle handle = spawn(spin_then_suspend(started, go, progress));
  ASSERT_TRUE(test::eventually([&] { return started.load(); }));
  // The abort is asked before go is set, so it surely reaches a running task rather than a
  // suspended one.
  handle.abort();
  go = true;
  handle.wait();
  EXPECT_EQ(progress, 1);
  EXPECT_TRUE(handle.aborted());
}

Task<void> nothing() { co_return; }

Task<void> await_forever(std::atomic<long>& rounds) {
  for (;;) {
    co_await nothing();  // never suspends, but every co_await is a point where an abort takes effect
    ++rounds;
  }
}

TEST(Abort, EveryAwaitOfATaskIsAnAbortPoint) {
  std::atomic<long> rounds{0};
  const TaskHandle handle = spawn(await_forever(rounds));
  // More than 100 rounds shows the loop is running; the abort must end it even though it never
  // suspends.
  ASSERT_TRUE(test::eventually([&] { return rounds.load() > 100; }));
  handle.abort();
  handle.wait();
  EXPECT_TRUE(handle.aborted());
}

// The task gets its own handle through the channel because spawn hands it out only after the task
// exists; the double abort checks that a repeat is harmless.
Task<void> abort_self(Channel<TaskHandle>& handles, Probe& probe) {
  test::SetOnDestroy guard{&probe.destroyed};
  std::optional<TaskHandle> self = co_await handles.recv();
  self->abort();
  self->abort();
  probe.reached = true;  // still runs: the abort takes effect at the next suspension
  co_await sleep_for(0ms);
  probe.resumed = true;
}

TEST(Abort, FromInsideTheTaskItself) {
  Channel<TaskHandle> handles(1);
  Probe probe;
  const TaskHandle handle = spawn(abort_self(handles, probe));
  // Capacity 1 lets this succeed whether or not the task is already waiting in recv.
  ASSERT_TRUE(handles.try_send(handle));
  handle.wait();
  EXPECT_TRUE(probe.reached);
  EXPECT_FALSE(probe.resumed);
  EXPECT_TRUE(probe.destroyed);
  EXPECT_TRUE(handle.aborted());
}

TEST(Abort, AfterTheEndIsANoOp) {
  const TaskHandle handle = spawn(nothing());
  handle.wait();
  handle.abort();
  handle.abort();
  EXPECT_TRUE(handle.finished());
  // The task finished on its own before the aborts, so it does not count as aborted.
  EXPECT_FALSE(handle.aborted());
  handle.wait();
}

Task<void> wait_with_probe(Notify& notify, Probe& probe) {
  test::SetOnDestroy guard{&probe.destroyed};
  probe.reached = true;
  co_await notify.notified();
  probe.resumed = true;
}

TEST(Abort, ConcurrentAbortsFromManyThreads) {
  // Twenty rounds of six racing aborts vary the interleaving; Notify never is never notified, so
  // only an abort can end each task.
  for (int round = 0; round < 20; ++round) {
    Notify never;
    Probe probe;
    const TaskHandle handle = spawn(wait_with_probe(never, probe));
    ASSERT_TRUE(test::eventually([&] { return probe.reached.load(); }));
    std::vector<std::thread> threads;
    for (int i = 0; i < 6; ++i) threads.emplace_back([&] { handle.abort(); });
    for (std::thread& thread : threads) thread.join();
    handle.wait();
    EXPECT_TRUE(probe.destroyed);
    EXPECT_FALSE(probe.resumed);
  }
}

TEST(Abort, ShutdownTearsDownDetachedTasksAndThePoolRestarts) {
  Notify never;
  Probe waiting;
  Probe sleeping;
  (void)spawn(wait_with_probe(never, waiting));
  (void)spawn([](Probe& p) -> Task<void> {
    test::SetOnDestroy guard{&p.destroyed};
    p.reached = true;
    co_await sleep_for(1h);
    p.resumed = true;
  }(sleeping));
  ASSERT_TRUE(test::eventually([&] { return waiting.reached.load() && sleeping.reached.load(); }));
  // By the time shutdown returns, both frames must be destroyed; the block_on after it shows a new
  // task, a timer included, runs again.
  Runtime::shutdown();
  EXPECT_TRUE(waiting.destroyed);
  EXPECT_TRUE(sleeping.destroyed);
  EXPECT_FALSE(waiting.resumed || sleeping.resumed);
  EXPECT_EQ(block_on([]() -> Task<int> {
              co_await sleep_for(1ms);
              co_return 3;
            }()),
            3);
}

}  // namespace
}  // namespace dk
