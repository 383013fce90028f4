// A stream loop of the kind every feed runs, built on the reconnect policy with scaled-down numbers: it reconnects
// to the fake after each kind of end with the policy's waits, and an abort stops it at once wherever it is.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "ws_support.hpp"
#include "runtime/reconnect_policy.hpp"
#include "runtime/timer.hpp"

namespace dk::test {
namespace {

using fakes::WsScript;
using fakes::WsServer;
using fakes::WsStep;
using Clock = std::chrono::steady_clock;

// Shared by the loop task and the test thread, and read or written only under mu. Attempt and end
// times are paired by index, so each gap between an end and the next attempt can be measured
// against the wait logged at that end.
struct LoopLog {
  std::mutex mu;
  std::vector<Clock::time_point> attempts;
  std::vector<Clock::time_point> ends;
  std::vector<std::chrono::milliseconds> waits;
  int messages = 0;
};

// Runs until aborted, since nothing inside the loop returns. Each round tells the policy an
// attempt started, connects, counts messages until an error or the clean end, asks for a delay,
// logs it, and sleeps.
Task<void> stream_loop(std::string url, WsOptions options, ReconnectOptions numbers, LoopLog& log) {
  ReconnectPolicy policy(numbers);
  for (;;) {
    policy.attempt_started();
    {
      std::lock_guard lock(log.mu);
      log.attempts.push_back(Clock::now());
    }
    Result<WsClient> client = co_await WsClient::connect(url, options);
    if (client) {
      for (;;) {
        Result<std::optional<WsMessage>> received = co_await client->receive();
        // An error and the clean end of the stream both end the connection the same way, so both
        // lead to a reconnect.
        if (!received || !*received) break;
        std::lock_guard lock(log.mu);
        ++log.messages;
      }
    }
    // The delay is asked only after the connection has ended, so the policy can weigh how long it
    // lasted.
    const std::chrono::milliseconds wait = policy.next_delay();
    {
      std::lock_guard lock(log.mu);
      log.ends.push_back(Clock::now());
      log.waits.push_back(wait);
    }
    co_await sleep_for(wait);
  }
}

TEST(WsReconnect, LoopWaitsThePolicysDelaysAndStopsAtOnceWhenAborted) {
  WsServer server({.tls = true});
  // Five connections follow one another: dropped at accept, refused with 503, long-lived,
  // short-lived, and then the default, which hangs until the abort.
  server.push({.drop_at_accept = true});
  server.push({.refuse_status = 503});
  server.push({.steps = {WsStep::text("tick"), WsStep::sleep(2200ms), WsStep::drop()}});  // lives long enough
  server.push({.steps = {WsStep::text("tick"), WsStep::drop()}});
  server.set_default({.steps = {WsStep::hang()}});
  // "Long enough" lies far beyond what a failed connect takes, even under a sanitizer on a busy machine.
  const ReconnectOptions numbers{.first = 40ms, .factor = 2, .cap = 160ms, .long_enough = 2000ms};
  LoopLog log;
  TaskHandle loop = spawn(stream_loop(server.url("/stream"), trusting(), numbers, log));
  // Five connections means four ended rounds plus the hanging one, whose receive is waiting when
  // the abort comes.
  ASSERT_TRUE(server.wait_for_connections(5));
  std::this_thread::sleep_for(20ms);

  const auto stop_started = Clock::now();
  loop.abort();
  loop.wait();
  const auto stop_took = Clock::now() - stop_started;
  // Aborting during a receive that would never return must still end the task quickly.
  EXPECT_LT(stop_took, 1s);
  EXPECT_TRUE(server.wait_for_ended(5)) << "the aborted loop left its connection open";
  EXPECT_TRUE(all_connections_freed());

  std::lock_guard lock(log.mu);
  ASSERT_EQ(log.attempts.size(), 5u);
  // Only four waits are logged, because the fifth connection never ended.
  ASSERT_EQ(log.waits.size(), 4u);
  const std::vector<std::chrono::milliseconds> expected = {80ms, 160ms, 40ms, 80ms};
  EXPECT_EQ(log.waits, expected);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto gap = log.attempts[i + 1] - log.ends[i];
    EXPECT_GE(gap, expected[i]) << "wait " << i;
    // Each gap must be at least the logged wait, with 500ms of slack for scheduling.
    EXPECT_LT(gap, expected[i] + 500ms) << "wait " << i;
  }
  // One tick each comes from the third and fourth connections.
  EXPECT_EQ(log.messages, 2);
}

TEST(WsReconnect, AbortDuringTheWaitStopsAtOnce) {
  WsServer server;
  // Every connection is dropped at accept, so the loop goes straight into the policy's first wait.
  server.set_default({.drop_at_accept = true});
  LoopLog log;
  TaskHandle loop = spawn(stream_loop(server.url(), trusting(), ReconnectPolicy::streams(), log));
  ASSERT_TRUE(server.wait_for_ended(1));
  // Spins until a wait is logged, which means the loop is inside or about to enter sleep_for.
  for (;;) {
    std::lock_guard lock(log.mu);
    if (!log.waits.empty()) break;
  }
  const auto stop_started = Clock::now();
  loop.abort();
  loop.wait();
  EXPECT_LT(Clock::now() - stop_started, 500ms);
  // A single accepted connection shows the abort ended the wait itself, not a later attempt.
  EXPECT_EQ(server.connections_accepted(), 1u);
  EXPECT_TRUE(all_connections_freed());
}

}  // namespace
}  // namespace dk::test
