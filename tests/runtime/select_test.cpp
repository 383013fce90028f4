// select(): the ready branch wins, a fair random pick among ready ones, nothing taken by a losing branch (channel
// values, notify permits, due ticks, socket bytes), and an abort that withdraws every branch.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "runtime/channel.hpp"
#include "runtime/interval.hpp"
#include "runtime/notify.hpp"
#include "runtime/runtime.hpp"
#include "runtime/select.hpp"
#include "runtime/tcp.hpp"
#include "runtime/timer.hpp"
#include "support.hpp"

namespace dk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Whether a notify holds a permit, taking it if so. (A ready source completes as its branch starts, while a
// deadline that is not yet due does not: the answer does not depend on the random order.)
Task<bool> take_permit(Notify& notify) {
  auto got = co_await select(notify.notified(), deadline_in(100ms));
  co_return got.index() == 0;
}

TEST(Select, TheReadySourceWinsWithItsValue) {
  Channel<int> idle(1);
  Channel<std::string> ready(1);
  ASSERT_TRUE(ready.try_send(std::string("hello")));
  const auto got = block_on([](Channel<int>& a, Channel<std::string>& b) -> Task<Selected<Channel<int>::Recv, Channel<std::string>::Recv>> {
    co_return co_await select(a.recv(), b.recv());
  }(idle, ready));
  ASSERT_EQ(got.index(), 1u);
  EXPECT_EQ(std::get<1>(got), std::optional<std::string>("hello"));
  EXPECT_EQ(idle.size(), 0u);
  EXPECT_EQ(ready.size(), 0u);
}

TEST(Select, WaitsForTheFirstSourceToBecomeReady) {
  Channel<int> late(0);
  Notify notify;
  // A deadline at 30 ms beats a value sent at 2 s; a value sent meanwhile beats a 1 h deadline.
  const auto first = block_on([](Channel<int>& c, Notify& n) -> Task<std::size_t> {
    auto got = co_await select(c.recv(), n.notified(), deadline_in(30ms));
    co_return got.index();
  }(late, notify));
  EXPECT_EQ(first, 2u);

  const TaskHandle sender = spawn([](Channel<int>& c) -> Task<void> {
    co_await sleep_for(30ms);
    (void)co_await c.send(7);
  }(late));
  const auto second = block_on([](Channel<int>& c, Notify& n) -> Task<std::optional<int>> {
    auto got = co_await select(n.notified(), deadline_in(1h), c.recv());
    EXPECT_EQ(got.index(), 2u);
    co_return got.index() == 2 ? std::get<2>(got) : std::nullopt;
  }(late, notify));
  EXPECT_EQ(second, 7);
  sender.wait();
}

TEST(Select, PicksFairlyAmongReadySources) {
  // Three sources that are always ready: over many rounds each wins about a third of the time, so no source can
  // starve another by being busy.
  constexpr int kRounds = 3000;
  Channel<int> a(kRounds);
  Channel<int> b(kRounds);
  Interval always_due(1ns);
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_TRUE(a.try_send(i));
    ASSERT_TRUE(b.try_send(i));
  }
  const std::array<int, 3> wins = block_on([](Channel<int>& x, Channel<int>& y, Interval& t) -> Task<std::array<int, 3>> {
    std::array<int, 3> counts{};
    std::array<int, 2> next{};  // each channel's values arrive in order
    for (int round = 0; round < kRounds; ++round) {
      auto got = co_await select(x.recv(), y.recv(), t.tick());
      ++counts[got.index()];
      if (got.index() < 2) {
        const std::optional<int> value = got.index() == 0 ? std::get<0>(got) : std::get<1>(got);
        EXPECT_EQ(value, next[got.index()]++);
      }
    }
    co_return counts;
  }(a, b, always_due));
  for (std::size_t i = 0; i < wins.size(); ++i) {
    EXPECT_GT(wins[i], kRounds / 3 - 250) << "source " << i;  // more than 9 standard deviations of slack
    EXPECT_LT(wins[i], kRounds / 3 + 250) << "source " << i;
  }
  // What the channels did not lose to a round is still there.
  EXPECT_EQ(a.size() + b.size(), static_cast<std::size_t>(2 * kRounds - wins[0] - wins[1]));
}

TEST(Select, ALosingBranchTakesNothing) {
  // Every source is ready; whichever wins, the others keep their value, permit or due tick.
  for (int round = 0; round < 20; ++round) {
    Channel<int> channel(1);
    ASSERT_TRUE(channel.try_send(5));
    Notify notify;
    notify.notify_one();
    Interval interval(1h);  // its first tick is due at once
    const std::size_t winner = block_on([](Channel<int>& c, Notify& n, Interval& i) -> Task<std::size_t> {
      auto got = co_await select(c.recv(), n.notified(), i.tick());
      co_return got.index();
    }(channel, notify, interval));
    EXPECT_EQ(channel.size(), winner == 0 ? 0u : 1u);
    const bool permit_left = block_on(take_permit(notify));
    EXPECT_EQ(permit_left, winner != 1);
    const bool tick_left = block_on([](Interval& i) -> Task<bool> {
      auto got = co_await select(i.tick(), deadline_in(100ms));
      co_return got.index() == 0;
    }(interval));
    EXPECT_EQ(tick_left, winner != 2);
  }
}

Task<void> produce(Channel<int>& channel, int producer, int count) {
  for (int i = 0; i < count; ++i) {
    const bool sent = co_await channel.send(producer * 1'000'000 + i);
    EXPECT_TRUE(sent);
  }
}

TEST(Select, ManyProducersAndConstantTimeoutsLoseNothing) {
  // Producers race the consumer on a rendezvous and a buffered channel while a deadline of a few microseconds
  // keeps winning rounds: every value still arrives exactly once, each producer's in its order.
  constexpr int kProducers = 4;
  constexpr int kEach = 1500;
  Channel<int> rendezvous(0);
  Channel<int> buffered(3);
  std::vector<TaskHandle> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.push_back(spawn(produce(p % 2 == 0 ? rendezvous : buffered, p, kEach)));
  }
  const auto [values, timeouts] = block_on([](Channel<int>& r, Channel<int>& b) -> Task<std::pair<std::vector<int>, int>> {
    std::vector<int> out;
    int timed_out = 0;
    while (out.size() < static_cast<std::size_t>(kProducers) * kEach) {
      auto got = co_await select(r.recv(), deadline_in(std::chrono::microseconds(20)), b.recv());
      if (got.index() == 1) {
        ++timed_out;
      } else {
        const std::optional<int> value = got.index() == 0 ? std::get<0>(got) : std::get<2>(got);
        EXPECT_TRUE(value.has_value());
        if (value) out.push_back(*value);
      }
    }
    co_return std::pair{out, timed_out};
  }(rendezvous, buffered));
  for (const TaskHandle& producer : producers) producer.wait();
  std::array<int, kProducers> next{};
  for (const int value : values) {
    const int producer = value / 1'000'000;
    ASSERT_LT(producer, kProducers);
    EXPECT_EQ(value % 1'000'000, next[producer]++) << "producer " << producer;
  }
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(next[p], kEach);
  EXPECT_EQ(rendezvous.size() + buffered.size(), 0u);
  RecordProperty("timeouts", timeouts);
}

Task<std::pair<TcpStream, TcpStream>> connected_pair() {
  auto listener = TcpListener::bind("127.0.0.1", 0);
  EXPECT_TRUE(listener.has_value());
  auto accepting = listener->accept();
  auto client = co_await TcpStream::connect("127.0.0.1", listener->local_port(), 5s);
  auto server = co_await std::move(accepting);
  EXPECT_TRUE(client.has_value());
  EXPECT_TRUE(server.has_value());
  co_return std::pair{std::move(*client), std::move(*server)};
}

TEST(Select, ASocketReadRacedAgainstHeartbeatsLosesNoBytes) {
  // The stream loop of a feed: read, or send a heartbeat when the interval ticks; bytes that arrive while a tick
  // wins stay in the stream for the next read.
  auto [client, server] = block_on(connected_pair());
  const TaskHandle writer = spawn([](TcpStream& s) -> Task<void> {
    for (int i = 0; i < 40; ++i) {
      auto written = co_await s.write_all("chunk" + std::to_string(i) + ";");
      EXPECT_TRUE(written.has_value());
      co_await sleep_for(std::chrono::milliseconds(i % 3));
    }
    s.close();
  }(server));
  const auto [text, ticks] = block_on([](TcpStream& s) -> Task<std::pair<std::string, int>> {
    Interval heartbeat(1ms);
    std::string received;
    int beats = 0;
    std::array<char, 7> buffer{};  // small: a chunk often needs several reads
    for (;;) {
      auto got = co_await select(heartbeat.tick(), s.read(buffer));
      if (got.index() == 0) {
        ++beats;
        continue;
      }
      const Result<std::size_t>& read = std::get<1>(got);
      EXPECT_TRUE(read.has_value());
      if (!read || *read == 0) break;
      received.append(buffer.data(), *read);
    }
    co_return std::pair{received, beats};
  }(client));
  writer.wait();
  std::string expected;
  for (int i = 0; i < 40; ++i) expected += "chunk" + std::to_string(i) + ";";
  EXPECT_EQ(text, expected);
  EXPECT_GT(ticks, 0);
}

TEST(Select, ABranchThatCannotStartWithdrawsTheOthers) {
  // Two waits on one interval's tick are a programming error: whichever starts second throws, the one already
  // registered is withdrawn, and the interval serves the next wait as usual. The period outlasts a slow machine's
  // pause between the first tick and the select, so the first branch really waits.
  Interval interval(500ms);
  block_on([](Interval& i) -> Task<void> { (void)co_await i.tick(); }(interval));
  const std::string error = block_on([](Interval& i) -> Task<std::string> {
    try {
      (void)co_await select(i.tick(), i.tick());
    } catch (const std::logic_error& e) {
      co_return e.what();
    }
    co_return "no error";
  }(interval));
  EXPECT_EQ(error, "a tick is already being waited for");
  const auto next = block_on([](Interval& i) -> Task<std::size_t> {
    auto got = co_await select(i.tick(), deadline_in(5s));
    co_return got.index();
  }(interval));
  EXPECT_EQ(next, 0u);
}

TEST(Select, AbortWithdrawsEveryBranchAndTakesNothing) {
  auto [client, server] = block_on(connected_pair());
  Channel<int> channel(0);
  Notify notify;
  Interval interval(1h);
  block_on([](Interval& i) -> Task<void> { (void)co_await i.tick(); }(interval));  // the next tick is an hour away
  std::atomic<bool> destroyed{false};
  std::array<char, 16> buffer{};
  const TaskHandle waiting = spawn([](Channel<int>& c, Notify& n, Interval& i, TcpStream& s, std::span<char> b,
                                      std::atomic<bool>& flag) -> Task<void> {
    test::SetOnDestroy guard{&flag};
    (void)co_await select(c.recv(), n.notified(), i.tick(), s.read(b), deadline_in(1h));
    ADD_FAILURE() << "the select completed";
  }(channel, notify, interval, client, buffer, destroyed));
  test::let_it_suspend();
  const auto asked = Clock::now();
  waiting.abort();
  waiting.wait();
  EXPECT_LT(Clock::now() - asked, 5s);
  EXPECT_TRUE(waiting.aborted());
  EXPECT_TRUE(destroyed);

  // Each source serves the next waiter as if the aborted one had never been there.
  const TaskHandle receiver = spawn([](Channel<int>& c) -> Task<void> { EXPECT_EQ(co_await c.recv(), 9); }(channel));
  EXPECT_TRUE(block_on([](Channel<int>& c) -> Task<bool> { co_return co_await c.send(9); }(channel)));
  receiver.wait();
  notify.notify_one();
  EXPECT_TRUE(block_on(take_permit(notify)));
  EXPECT_TRUE(block_on([](TcpStream& s) -> Task<bool> { co_return (co_await s.write_all("after")).has_value(); }(server)));
  const Result<std::size_t> read = block_on([](TcpStream& s, std::span<char> b) -> Task<Result<std::size_t>> {
    co_return co_await s.read(b);
  }(client, buffer));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(std::string(buffer.data(), *read), "after");
}

TEST(Select, AbortWhileManyTasksSelectOnSharedSources) {
  // Aborts landing at any moment of many selects over shared channels lose no value: what was sent is received
  // by someone or still buffered.
  Channel<int> shared(64);
  Notify notify;
  std::atomic<int> received{0};
  std::vector<TaskHandle> consumers;
  for (int i = 0; i < 16; ++i) {
    consumers.push_back(spawn([](Channel<int>& c, Notify& n, std::atomic<int>& count) -> Task<void> {
      for (;;) {
        auto got = co_await select(c.recv(), n.notified(), deadline_in(std::chrono::microseconds(50)));
        if (got.index() == 0 && std::get<0>(got)) ++count;
      }
    }(shared, notify, received)));
  }
  constexpr int kSent = 5000;
  block_on([](Channel<int>& c, Notify& n) -> Task<void> {
    for (int i = 0; i < kSent; ++i) {
      (void)co_await c.send(i);
      if (i % 7 == 0) n.notify_one();
    }
  }(shared, notify));
  for (std::size_t i = 0; i < consumers.size(); ++i) {
    consumers[i].abort();
    if (i % 2 == 0) std::this_thread::sleep_for(1ms);
  }
  for (const TaskHandle& consumer : consumers) consumer.wait();
  EXPECT_EQ(received.load() + static_cast<int>(shared.size()), kSent);
}

}  // namespace
}  // namespace dk
