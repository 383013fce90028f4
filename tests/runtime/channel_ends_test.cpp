// Owned channel ends: the channel ends with its last sender, a dropped receiver fails every later send and drops
// what was buffered, and a one-shot reply tells its waiter when nobody will answer.
#include "runtime/channel_ends.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"

namespace dk {
namespace {

Task<std::vector<int>> drain(ChannelReceiver<int>& receiver) {
  std::vector<int> got;
  while (std::optional<int> value = co_await receiver.recv()) got.push_back(*value);
  co_return got;
}

Task<std::optional<std::string>> take(ChannelReceiver<std::string>& receiver) { co_return co_await receiver.recv(); }

TEST(ChannelEnds, UnboundedAndClosedByTheLastSender) {
  auto ends = ChannelEnds<int>::make(kUnboundedChannel);
  ChannelSender<int> second = ends.sender;
  for (int i = 0; i < 10'000; ++i) ASSERT_TRUE(ends.sender.try_send(i));
  ends.sender = ChannelSender<int>();
  EXPECT_TRUE(second.try_send(10'000));  // one sender left: still open
  second = ChannelSender<int>();
  const std::vector<int> got = block_on(drain(ends.receiver));
  ASSERT_EQ(got.size(), 10'001u);
  for (int i = 0; i <= 10'000; ++i) EXPECT_EQ(got[static_cast<std::size_t>(i)], i);
}

TEST(ChannelEnds, ADroppedReceiverFailsSendsAndDropsTheBuffer) {
  struct Probe {
    std::shared_ptr<int> alive;
  };
  auto ends = ChannelEnds<Probe>::make(kUnboundedChannel);
  auto alive = std::make_shared<int>(0);
  ASSERT_TRUE(ends.sender.try_send(Probe{alive}));
  EXPECT_EQ(alive.use_count(), 2);
  ends.receiver = ChannelReceiver<Probe>();
  EXPECT_EQ(alive.use_count(), 1);  // the buffered value is gone with the receiver
  EXPECT_FALSE(ends.sender.try_send(Probe{alive}));
  EXPECT_FALSE(ChannelSender<Probe>().try_send(Probe{alive}));
}

TEST(ChannelEnds, OneShotReplyAnsweredOnceOrClosedUnanswered) {
  auto answered = ChannelEnds<std::string>::make(1);
  EXPECT_TRUE(answered.sender.try_send("17,18"));
  EXPECT_FALSE(answered.sender.try_send("again"));
  answered.sender = ChannelSender<std::string>();
  EXPECT_EQ(block_on(take(answered.receiver)), std::optional<std::string>("17,18"));

  auto dropped = ChannelEnds<std::string>::make(1);
  dropped.sender = ChannelSender<std::string>();
  EXPECT_EQ(block_on(take(dropped.receiver)), std::nullopt);
}

}  // namespace
}  // namespace dk
