// Channel: FIFO order at every capacity, counts under many producers, close semantics, move-only values, and
// no message lost to a receiver that was aborted while waiting.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/channel.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timer.hpp"
#include "support.hpp"

namespace dk {
namespace {

using namespace std::chrono_literals;

// Each value encodes its producer and sequence, e.g. producer 3 and message 17 give 3,000,017;
// this needs count below 1,000,000.
Task<void> produce(Channel<int>& channel, int producer, int count) {
  for (int i = 0; i < count; ++i) {
    const bool sent = co_await channel.send(producer * 1'000'000 + i);
    EXPECT_TRUE(sent);
  }
}

// Ends at the first empty optional, which recv yields once the channel is closed and its buffer
// drained.
Task<std::vector<int>> consume_all(Channel<int>& channel) {
  std::vector<int> got;
  for (;;) {
    std::optional<int> value = co_await channel.recv();
    if (!value) break;
    got.push_back(*value);
  }
  co_return got;
}

// Producers are taken by value so the vector lives in the frame; closing only after every join
// means no send sees a closed channel.
Task<void> close_after(Channel<int>& channel, std::vector<TaskHandle> producers) {
  for (const TaskHandle& producer : producers) co_await producer.join();
  channel.close();
}

class ChannelCapacity : public testing::TestWithParam<std::size_t> {};

TEST_P(ChannelCapacity, KeepsOrderForOneProducer) {
  // Capacity 0 is a rendezvous: each send waits for a receiver.
  Channel<int> channel(GetParam());
  const TaskHandle producer = spawn(produce(channel, 0, 500));
  (void)spawn(close_after(channel, {producer}));
  const std::vector<int> got = block_on(consume_all(channel));
  ASSERT_EQ(got.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(got[i], i);
}

TEST_P(ChannelCapacity, DeliversEveryMessageOfManyProducersInTheirOrder) {
  constexpr int kProducers = 8;
  constexpr int kEach = 400;
  Channel<int> channel(GetParam());
  std::vector<TaskHandle> producers;
  for (int p = 0; p < kProducers; ++p) producers.push_back(spawn(produce(channel, p, kEach)));
  (void)spawn(close_after(channel, producers));
  const std::vector<int> got = block_on(consume_all(channel));
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kProducers * kEach));
  // Holds each producer's next expected index; only the order within a producer is checked, so
  // producers may interleave freely.
  std::vector<int> next(kProducers, 0);
  for (const int value : got) {
    // For example 5,000,123 gives producer 5 and index 123.
    const int producer = value / 1'000'000;
    ASSERT_LT(producer, kProducers);
    EXPECT_EQ(value % 1'000'000, next[producer]) << "producer " << producer << " out of order";
    next[producer] = value % 1'000'000 + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(Capacities, ChannelCapacity, testing::Values(0u, 1u, 3u, 1000u),
                         [](const auto& info) { return "Capacity" + std::to_string(info.param); });

TEST(Channel, CloseDrainsBufferedValuesThenEnds) {
  Channel<int> channel(4);
  ASSERT_TRUE(channel.try_send(1));
  ASSERT_TRUE(channel.try_send(2));
  channel.close();
  EXPECT_TRUE(channel.is_closed());
  EXPECT_FALSE(channel.try_send(3));
  EXPECT_EQ(block_on(consume_all(channel)), (std::vector<int>{1, 2}));
  // On a closed channel send returns false rather than suspending.
  EXPECT_EQ(block_on([](Channel<int>& c) -> Task<bool> { co_return co_await c.send(4); }(channel)), false);
}

Task<bool> send_one(Channel<int>& channel, int value) { co_return co_await channel.send(value); }

TEST(Channel, CloseWakesWaitingSendersAndReceivers) {
  Channel<int> full(1);
  ASSERT_TRUE(full.try_send(1));
  Channel<int> empty(1);
  std::atomic<int> outcomes{0};
  // One sender on a full channel and one receiver on an empty one both suspend; close must wake
  // each with a failure, so outcomes reaches 2.
  const TaskHandle sender = spawn([](Channel<int>& c, std::atomic<int>& out) -> Task<void> {
    if (!co_await c.send(2)) ++out;
  }(full, outcomes));
  const TaskHandle receiver = spawn([](Channel<int>& c, std::atomic<int>& out) -> Task<void> {
    if (!co_await c.recv()) ++out;
  }(empty, outcomes));
  test::let_it_suspend();
  full.close();
  empty.close();
  sender.wait();
  receiver.wait();
  EXPECT_EQ(outcomes, 2);
  EXPECT_EQ(full.try_recv(), 1);  // what was buffered before the close stays receivable
  EXPECT_EQ(full.try_recv(), std::nullopt);
}

TEST(Channel, TrySendReportsAFullChannelAndKeepsTheValue) {
  Channel<std::unique_ptr<std::string>> channel(1);
  auto first = std::make_unique<std::string>("first");
  auto second = std::make_unique<std::string>("second");
  EXPECT_TRUE(channel.try_send(std::move(first)));
  EXPECT_FALSE(channel.try_send(std::move(second)));
  // A failed send leaves the value where it was.
  // NOLINTBEGIN(bugprone-use-after-move)
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(*second, "second");
  // NOLINTEND(bugprone-use-after-move)
  auto got = channel.try_recv();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(**got, "first");
  EXPECT_EQ(channel.try_recv(), std::nullopt);
}

TEST(Channel, RendezvousTrySendNeedsAWaitingReceiver) {
  Channel<int> channel(0);
  // No receiver is waiting yet, so a rendezvous channel refuses.
  EXPECT_FALSE(channel.try_send(1));
  std::optional<int> got;
  const TaskHandle receiver = spawn([](Channel<int>& c, std::optional<int>& out) -> Task<void> {
    out = co_await c.recv();
  }(channel, got));
  // Retried until the spawned receiver is registered and takes the value.
  ASSERT_TRUE(test::eventually([&] { return channel.try_send(2); }));
  receiver.wait();
  EXPECT_EQ(got, 2);
}

// Two receivers queue on a rendezvous channel; after the first is aborted, the send must reach the
// second, not the withdrawn first.
TEST(Channel, AbortedReceiverLeavesTheMessageForTheNextOne) {
  Channel<int> channel(0);
  std::optional<int> second_got;
  const TaskHandle first = spawn([](Channel<int>& c) -> Task<void> { (void)co_await c.recv(); }(channel));
  test::let_it_suspend();
  const TaskHandle second = spawn([](Channel<int>& c, std::optional<int>& out) -> Task<void> {
    out = co_await c.recv();
  }(channel, second_got));
  test::let_it_suspend();
  first.abort();
  first.wait();
  const bool sent = block_on(send_one(channel, 42));
  EXPECT_TRUE(sent);
  second.wait();
  EXPECT_EQ(second_got, 42);
}

TEST(Channel, ManyRoundsOfRecvTimeoutsLoseNothing) {
  // Receivers keep timing out while a producer sends: every message still arrives exactly once.
  Channel<int> channel(0);
  constexpr int kCount = 300;
  const TaskHandle producer = spawn(produce(channel, 0, kCount));
  (void)spawn(close_after(channel, {producer}));
  const std::vector<int> got = block_on([](Channel<int>& c) -> Task<std::vector<int>> {
    std::vector<int> out;
    for (;;) {
      // The outer optional is empty on timeout, the inner one when the channel is closed; each
      // timeout withdraws a pending recv.
      auto attempt = co_await with_timeout(std::chrono::microseconds(50), c.recv());
      if (!attempt) continue;  // timed out; try again
      if (!*attempt) break;    // closed
      out.push_back(**attempt);
    }
    co_return out;
  }(channel));
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(got[i], i);
}

}  // namespace
}  // namespace dk
