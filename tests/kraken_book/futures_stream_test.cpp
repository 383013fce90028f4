// The live book behind a futures chart, through the commands against the futures feed fake (TLS) and the spot feed
// fake: subscriptions, status per connection, frames with and without heat, pacing, back-off, stop and restart.
#include <gtest/gtest.h>

#include <thread>

#include "records/json_value.hpp"
#include "support.hpp"

namespace dk {
namespace {

using fakes::FrameKind;
using fakes::WsStep;
using test::BookFixture;
using test::eventually;
using test::futures_change;
using test::futures_snapshot;
using test::spot_book;
using test::count_lines;
using test::has_line;
using namespace std::chrono_literals;

using FuturesStream = BookFixture;

// Hands back a pointer into the frame, or null when the key is absent, which is how heat_bid_size
// tells a frame without heat.
const json::Value* member(const json::Value& v, const char* key) { return v.find(key); }

// Unwraps the parse result at once, so it is used only on payloads the app itself emitted.
json::Value parsed(const std::string& text) { return json::Value::parse(text).value(); }

// The size of the heat bid at `price`, or -1.
double heat_bid_size(const json::Value& frame, double price) {
  // A frame sent before the spot snapshot has no heat_bids member at all, and then gives -1.
  const json::Value* heat = member(frame, "heat_bids");
  if (heat == nullptr) return -1;
  for (const json::Value& level : heat->as_array()) {
    // The exact double comparison holds because the prices come from the test's own literals (100,
    // 98, 99.5), which are exact in binary.
    if (level.find("price")->as_number().as_f64() == price) return level.find("size")->as_number().as_f64();
  }
  return -1;
}

// Every script first waits for the client's first text frame, so the fake sends nothing until the
// subscription has arrived; that is why each test can read the subscription as frame 0 of a
// connection.
fakes::WsScript futures_script(std::vector<WsStep> steps) {
  fakes::WsScript s;
  s.steps.push_back(WsStep::wait_for(FrameKind::text));
  for (auto& step : steps) s.steps.push_back(std::move(step));
  return s;
}

// The futures feed keeps changing the ask at 102 for about eleven seconds, so frames keep coming
// after the spot snapshot lands and one of them can carry the heat.
TEST_F(FuturesStream, SubscribesBothFeedsAndAddsHeatOnlyAfterTheSpotSnapshot) {
  std::vector<WsStep> steps{WsStep::text(futures_snapshot("PF_XBTUSD", R"([{"price":100,"qty":2},{"price":99.5,"qty":1}])",
                                                          R"([{"price":101,"qty":4}])"))};
  // Each change comes 110 ms after the last, more than the 100 ms frame spacing that
  // PacesFramesAndColumnsOnABusyFeed checks, so each change can produce a frame of its own.
  for (int i = 0; i < 100; ++i) {
    steps.push_back(WsStep::sleep(110ms));
    steps.push_back(WsStep::text(futures_change("PF_XBTUSD", "sell", 102, 1 + i)));
  }
  steps.push_back(WsStep::hang());
  futures.push(futures_script(std::move(steps)));
  // The spot snapshot comes only once the page has had a frame without heat.
  spot_serves("BTC/USD", [this](std::size_t) {
    (void)eventually([&] { return app.count("kraken-book") >= 1; });
    return std::vector<WsStep>{WsStep::text(spot_book("snapshot", "BTC/USD", R"([{"price":100,"qty":3},{"price":98,"qty":7}])",
                                                      R"([{"price":101.5,"qty":1}])")),
                               WsStep::hang()};
  });
  ASSERT_EQ(start("PF_XBTUSD"), test::ok("null"));
  ASSERT_TRUE(eventually([&] {
    auto books = app.payloads("kraken-book");
    return !books.empty() && books.back().find("heat_bids") != std::string::npos;
  }));

  ASSERT_TRUE(futures.wait_for_frames(1));
  EXPECT_EQ(futures.handshakes().at(0).path, "/ws/v1");
  EXPECT_EQ(futures.frames().at(0).payload, R"({"event":"subscribe","feed":"book","product_ids":["PF_XBTUSD"]})");
  ASSERT_TRUE(spot.wait_for_frames(1));
  EXPECT_EQ(spot.handshakes().at(0).path, "/v2");
  EXPECT_EQ(spot.frames().at(0).payload,
            R"({"method":"subscribe","params":{"channel":"book","depth":1000,"symbol":["BTC/USD"]}})");

  // The first frame is the futures snapshot alone: last 100.5 is the middle of the best bid 100
  // and the best ask 101, and it has no heat.
  const auto books = app.payloads("kraken-book");
  EXPECT_EQ(books.at(0),
            R"({"product":"PF_XBTUSD","last":100.5,"bids":[{"price":100.0,"size":2.0},{"price":99.5,"size":1.0}],)"
            R"("asks":[{"price":101.0,"size":4.0}]})");
  const json::Value later = parsed(books.back());
  EXPECT_EQ(member(later, "product")->as_string(), "PF_XBTUSD");
  EXPECT_EQ(heat_bid_size(later, 100), 5);   // futures 2 + spot 3
  EXPECT_EQ(heat_bid_size(later, 98), 7);    // the spot alone
  EXPECT_EQ(heat_bid_size(later, 99.5), 1);  // the futures alone
  // A single "up" while both connections are open, so the spot connection adds no status event of
  // its own here.
  EXPECT_EQ(app.payloads("kraken-book-status"), std::vector<std::string>{"\"up\""});
  EXPECT_TRUE(has_line(capture, "INFO book stream open (PF_XBTUSD)"));
  EXPECT_TRUE(has_line(capture, "INFO spot book stream open (BTC/USD)"));
}

// A PI_ product's start opens no spot connection, which connections_accepted confirms at zero.
TEST_F(FuturesStream, InverseProductsHaveNoSpotStreamAndNoHeat) {
  futures.push(futures_script({
      WsStep::text(futures_snapshot("PI_XBTUSD", R"([{"price":100,"qty":2}])", R"([{"price":101,"qty":4}])")),
      WsStep::sleep(300ms),
      WsStep::text(futures_change("PI_XBTUSD", "buy", 100.5, 1)),
      WsStep::hang(),
  }));
  ASSERT_EQ(start("PI_XBTUSD"), test::ok("null"));
  // Two frames: the snapshot's, then the one after the change 300 ms later.
  ASSERT_TRUE(eventually([&] { return app.count("kraken-book") >= 2; }));
  for (const std::string& frame : app.payloads("kraken-book")) EXPECT_EQ(frame.find("heat"), std::string::npos);
  EXPECT_EQ(spot.connections_accepted(), 0u);
}

TEST_F(FuturesStream, ChangesThatDoNotApplyStillCheckForAFrame) {
  // BUY in capitals and a change without a price alter nothing, but the frame check runs after them.
  futures.push(futures_script({
      WsStep::text(futures_snapshot("PI_XBTUSD", R"([{"price":100,"qty":2}])", R"([{"price":101,"qty":4}])")),
      WsStep::sleep(250ms),
      WsStep::text(futures_change("PI_XBTUSD", "BUY", 100.5, 1)),
      WsStep::sleep(250ms),
      WsStep::text(R"({"feed":"book","product_id":"PI_XBTUSD","side":"buy","qty":1})"),
      WsStep::sleep(250ms),
      WsStep::text(R"({"feed":"ticker","product_id":"PI_XBTUSD"})"),
      WsStep::text("not json"),
      WsStep::hang(),
  }));
  ASSERT_EQ(start("PI_XBTUSD"), test::ok("null"));
  // Three frames: the snapshot's and one after each of the two changes that alter nothing, 250 ms
  // apart.
  ASSERT_TRUE(eventually([&] { return app.count("kraken-book") >= 3; }));
  // The count stays at three through a further 300 ms, so the ticker message and the text that is
  // not JSON add no frame of their own.
  std::this_thread::sleep_for(300ms);
  const auto books = app.payloads("kraken-book");
  ASSERT_EQ(books.size(), 3u);
  EXPECT_EQ(books[0], books[1]);
  EXPECT_EQ(books[1], books[2]);
}

// The fake serves the pushed scripts to successive connections in order: a normal close after the
// snapshot, a drop after the subscription, then a connection that hangs.
TEST_F(FuturesStream, SendsUpAndDownOncePerConnection) {
  futures.push(futures_script({
      WsStep::text(futures_snapshot("PI_XBTUSD", R"([{"price":100,"qty":2}])", R"([{"price":101,"qty":4}])")),
      WsStep::close(1000, "bye"),
  }));
  futures.push(futures_script({WsStep::drop()}));
  futures.push(futures_script({WsStep::hang()}));
  ASSERT_EQ(start("PI_XBTUSD"), test::ok("null"));
  ASSERT_TRUE(eventually([&] { return app.count("kraken-book-status") >= 5; }));
  // The second connection sent its subscription before the drop, so it reports "up" before its
  // "down", unlike a refused connection.
  EXPECT_EQ(app.payloads("kraken-book-status"),
            (std::vector<std::string>{"\"up\"", "\"down\"", "\"up\"", "\"down\"", "\"up\""}));
  // The close frame ends the first connection normally; the second, lost without one, is an error.
  EXPECT_EQ(count_lines(capture, "INFO book stream closed (PI_XBTUSD)"), 1u);
  EXPECT_EQ(count_lines(capture, "WARN book stream error (PI_XBTUSD): TLS stream cut short by the peer without a close "
                                 "frame"),
            1u);
  // Every connection sends its subscription again.
  ASSERT_TRUE(eventually([&] { return !futures.frames_on(3).empty(); }));
  // frames_on numbers connections from 1.
  for (std::size_t c = 1; c <= 3; ++c) {
    EXPECT_EQ(futures.frames_on(c).at(0).payload, R"({"event":"subscribe","feed":"book","product_ids":["PI_XBTUSD"]})");
  }
}

// 120 changes 10 ms apart, far faster than the frame and column spacing, so both counts are
// bounded by the elapsed time rather than by the number of changes.
TEST_F(FuturesStream, PacesFramesAndColumnsOnABusyFeed) {
  std::vector<WsStep> steps{
      WsStep::text(futures_snapshot("PI_XBTUSD", R"([{"price":100,"qty":2}])", R"([{"price":101,"qty":4}])"))};
  for (int i = 0; i < 120; ++i) {
    steps.push_back(WsStep::sleep(10ms));
    steps.push_back(WsStep::text(futures_change("PI_XBTUSD", "buy", 100, 1 + i)));
  }
  steps.push_back(WsStep::hang());
  futures.push(futures_script(std::move(steps)));
  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(start("PI_XBTUSD"), test::ok("null"));
  ASSERT_TRUE(eventually([&] { return futures.frames_on(1).size() >= 1; }));
  // The last changes land after about 1.2 s (more on a busy machine).
  ASSERT_TRUE(eventually([&] {
    auto books = app.payloads("kraken-book");
    if (books.empty()) return false;
    const json::Value last = parsed(books.back());
    // The change at price 100 sets the size to 1 + i, so a best bid of 110 or more means one of
    // the last eleven changes has been applied.
    return last.find("bids")->as_array().at(0).find("size")->as_number().as_f64() >= 110;
  }));
  // The extra 200 ms lets a trailing frame land before the frames are counted.
  std::this_thread::sleep_for(200ms);
  const auto frames = app.events("kraken-book");
  const double elapsed_ms =
      std::chrono::duration<double, std::milli>(frames.back().at - began).count();
  ASSERT_GE(frames.size(), 3u);
  // At most one frame per 100 ms plus two: with 1300 ms elapsed that is 15 frames.
  EXPECT_LE(static_cast<double>(frames.size()), 1 + elapsed_ms / 100.0 + 1);
  for (std::size_t i = 1; i < frames.size(); ++i) {
    // A 10 ms margin under the 100 ms spacing the bound above assumes.
    EXPECT_GE(frames[i].at - frames[i - 1].at, 90ms) << "frame " << i;
  }
  const auto columns = kraken_read_book_file(book_file("PI_XBTUSD"));
  EXPECT_GE(columns.size(), 2u);
  // Columns follow the same bound at one per 500 ms: with 1300 ms elapsed, at most 4.
  EXPECT_LE(static_cast<double>(columns.size()), 1 + elapsed_ms / 500.0 + 1);
}

TEST_F(FuturesStream, WaitsDoubleWhileConnectionsFailAndResetAfterALongOne) {
  // Link ages count ten times faster: a link of 3.2 s is one of 32 s, while a refused attempt, even a slow TLS
  // exchange under ASan on a loaded machine, stays far below 30 s.
  const auto origin = std::chrono::steady_clock::now();
  // The back-off clock runs ten times faster than the steady clock from origin, so only the long
  // link's age is scaled past the reset threshold.
  options.backoff_clock = [origin] { return origin + (std::chrono::steady_clock::now() - origin) * 10; };
  options.backoff_divisor = 1000;
  apply();
  fakes::WsScript refuse;
  refuse.drop_at_accept = true;
  // Six connections refused at accept; each consumes one script, so the seventh connection gets
  // the 3.2 s link.
  for (int i = 0; i < 6; ++i) futures.push(refuse);
  futures.push(futures_script({WsStep::sleep(3200ms), WsStep::drop()}));
  futures.push(futures_script({WsStep::hang()}));
  ASSERT_EQ(start("PI_XBTUSD"), test::ok("null"));
  ASSERT_TRUE(eventually([&] { return waits_of("futures").size() >= 7; }));
  // The wait doubles from 1000 ms and stops at 15000 (8000 doubled would be 16000); after the 3.2
  // s link it is back down to 500.
  EXPECT_EQ(waits_of("futures"), (std::vector<long>{1000, 2000, 4000, 8000, 15000, 15000, 500}));
  // A connection that fails before its subscription sends "down" alone.
  const auto status = app.payloads("kraken-book-status");
  // Eight statuses: six for the refused connections, then the long link's "up" and "down".
  ASSERT_GE(status.size(), 8u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(status[i], "\"down\"") << i;
  EXPECT_EQ(status[6], "\"up\"");
  EXPECT_EQ(status[7], "\"down\"");
  EXPECT_GE(count_lines(capture, "WARN book stream error (PI_XBTUSD): "), 6u);
}

TEST_F(FuturesStream, StopEndsBothStreamsSilently) {
  futures.push(futures_script({
      WsStep::text(futures_snapshot("PF_XBTUSD", R"([{"price":100,"qty":2}])", R"([{"price":101,"qty":4}])")),
      WsStep::hang(),
  }));
  ASSERT_EQ(start("PF_XBTUSD"), test::ok("null"));
  // Waits until the spot connection for the heat is up too, so the stop has both streams to end.
  ASSERT_TRUE(eventually([&] { return app.count("kraken-book") >= 1 && spot.connections_accepted() >= 1; }));
  const std::size_t events_before = app.events().size();
  ASSERT_EQ(sync("kraken_book_stop"), test::ok("null"));
  ASSERT_TRUE(futures.wait_for_ended(1));
  ASSERT_TRUE(spot.wait_for_ended(1));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(app.events().size(), events_before);  // no "down"
  EXPECT_EQ(count_lines(capture, "INFO book stream closed"), 0u);
  EXPECT_EQ(count_lines(capture, "WARN book stream error"), 0u);
  // No reconnection follows the stop: the single accepted connection is the one from the start.
  EXPECT_EQ(futures.connections_accepted(), 1u);
}

TEST_F(FuturesStream, StartingTheSameProductTwiceLeavesOneStreamOfEach) {
  ASSERT_EQ(start("PF_XBTUSD"), test::ok("null"));
  ASSERT_TRUE(eventually([&] { return futures.connections_accepted() >= 1 && spot.connections_accepted() >= 1; }));
  // The second start of the same product ends both first connections and opens new ones.
  ASSERT_EQ(start("PF_XBTUSD"), test::ok("null"));
  ASSERT_TRUE(futures.wait_for_ended(1));
  ASSERT_TRUE(spot.wait_for_ended(1));
  ASSERT_TRUE(eventually([&] { return futures.connections_accepted() == 2 && spot.connections_accepted() == 2; }));
  std::this_thread::sleep_for(200ms);
  // After a settling pause exactly one connection of each feed is still open.
  EXPECT_EQ(futures.connections_accepted() - futures.connections_ended(), 1u);
  EXPECT_EQ(spot.connections_accepted() - spot.connections_ended(), 1u);
}

TEST_F(FuturesStream, ASpotPairStartEndsTheFuturesStreamsWithoutADown) {
  ASSERT_EQ(start("PF_XBTUSD"), test::ok("null"));
  ASSERT_TRUE(eventually([&] { return app.count("kraken-book-status") >= 1 && spot.connections_accepted() >= 1; }));
  // Starting a spot pair replaces the futures session rather than running beside it.
  ASSERT_EQ(start("SOL/USD"), test::ok("null"));
  ASSERT_TRUE(futures.wait_for_ended(1));
  ASSERT_TRUE(spot.wait_for_ended(1));  // the BTC/USD book stream for the heat ends too
  // The command's own "up", then the SOL/USD session's at its connection; never a "down".
  ASSERT_TRUE(eventually([&] { return app.count("kraken-book-status") >= 3; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(app.payloads("kraken-book-status"), (std::vector<std::string>{"\"up\"", "\"up\"", "\"up\""}));
  EXPECT_TRUE(kraken_is_charted_pair(ctx, "SOL/USD"));
  // The charted-pair lookup is case-sensitive.
  EXPECT_FALSE(kraken_is_charted_pair(ctx, "sol/usd"));
  // A stop sends nothing, keeps the charted pair and leaves the spot sessions running.
  ASSERT_EQ(sync("kraken_book_stop"), test::ok("null"));
  EXPECT_TRUE(kraken_is_charted_pair(ctx, "SOL/USD"));
  // After the stop the SOL/USD spot session is still listed as live.
  EXPECT_EQ(kraken_live_spot_sessions(ctx), std::vector<std::string>{"SOL/USD"});
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(app.count("kraken-book-status"), 3u);
}

TEST_F(FuturesStream, ALateSnapshotOfAnEarlierPairNeverFeedsTheHeat) {
  // ETH/USD's snapshot (sizes of 777) arrives after PF_XBTUSD has replaced PF_ETHUSD.
  spot_serves("ETH/USD", [](std::size_t) {
    return std::vector<WsStep>{WsStep::sleep(300ms),
                               WsStep::text(spot_book("snapshot", "ETH/USD", R"([{"price":100,"qty":777}])",
                                                      R"([{"price":101,"qty":777}])")),
                               WsStep::sleep(50ms),
                               WsStep::text(spot_book("update", "ETH/USD", R"([{"price":99,"qty":777}])", "[]")),
                               WsStep::hang()};
  });
  // BTC/USD sends its snapshot after 150 ms, so heat from the right pair is present for the
  // saw_heat check.
  spot_serves("BTC/USD", [](std::size_t) {
    return std::vector<WsStep>{WsStep::sleep(150ms),
                               WsStep::text(spot_book("snapshot", "BTC/USD", R"([{"price":100,"qty":3}])",
                                                      R"([{"price":101,"qty":3}])")),
                               WsStep::hang()};
  });
  std::vector<WsStep> steps{
      WsStep::text(futures_snapshot("PF_XBTUSD", R"([{"price":100,"qty":2}])", R"([{"price":101,"qty":4}])"))};
  for (int i = 0; i < 10; ++i) {
    steps.push_back(WsStep::sleep(110ms));
    steps.push_back(WsStep::text(futures_change("PF_XBTUSD", "buy", 99.5, 1 + i)));
  }
  steps.push_back(WsStep::hang());
  // The first futures script goes to PF_ETHUSD's connection and only hangs; the second, with the
  // changes, is PF_XBTUSD's.
  fakes::WsScript eth_futures = futures_script({WsStep::hang()});
  futures.push(eth_futures);
  futures.push(futures_script(std::move(steps)));
  ASSERT_EQ(start("PF_ETHUSD"), test::ok("null"));
  // Both PF_ETHUSD links are up (the first futures script is theirs) before PF_XBTUSD replaces them.
  ASSERT_TRUE(eventually([&] { return spot.connections_accepted() >= 1 && futures.connections_accepted() >= 1; }));
  ASSERT_EQ(start("PF_XBTUSD"), test::ok("null"));
  // Size 10.0 at 99.5 comes with the last of the ten changes, so every frame has been sent by
  // then.
  ASSERT_TRUE(eventually([&] {
    auto books = app.payloads("kraken-book");
    return !books.empty() && books.back().find(R"("size":10.0)") != std::string::npos;
  }));
  bool saw_heat = false;
  for (const std::string& frame : app.payloads("kraken-book")) {
    EXPECT_EQ(frame.find("777"), std::string::npos) << frame;
    saw_heat = saw_heat || frame.find("heat_bids") != std::string::npos;
  }
  // Heat did appear, so the absence of 777 is not just the absence of any heat.
  EXPECT_TRUE(saw_heat);
}

// The fake pings first and needs a pong with the same payload before sending the snapshot; it then
// waits for a ping from the client, so both directions of the keep-alive are exercised before the
// feed goes silent.
TEST_F(FuturesStream, ASilentFeedIsEndedByTheIdleLimitAndPingsAreAnswered) {
  options.ping_interval = 50ms;
  // With nothing read for 300 ms the client ends the connection with a warning and reconnects to
  // the second script.
  options.idle_limit = 300ms;
  apply();
  futures.push(futures_script({
      WsStep::ping("are you there"),
      WsStep::wait_for(FrameKind::pong),
      WsStep::text(futures_snapshot("PI_XBTUSD", R"([{"price":100,"qty":2}])", R"([{"price":101,"qty":4}])")),
      WsStep::wait_for(FrameKind::ping),
      WsStep::hang(),  // reads nothing more and answers nothing
  }));
  futures.push(futures_script({WsStep::hang()}));
  ASSERT_EQ(start("PI_XBTUSD"), test::ok("null"));
  ASSERT_TRUE(eventually([&] { return app.count("kraken-book-status") >= 3; }));
  EXPECT_EQ(app.payloads("kraken-book-status"), (std::vector<std::string>{"\"up\"", "\"down\"", "\"up\""}));
  EXPECT_TRUE(has_line(capture, "WARN book stream error (PI_XBTUSD): no data for 300 ms"));
  bool pong = false;
  // frames_on(1) lists the frames the client sent on the first connection, the pong among them.
  for (const auto& f : futures.frames_on(1)) pong = pong || (f.kind == FrameKind::pong && f.payload == "are you there");
  EXPECT_TRUE(pong);
}

}  // namespace
}  // namespace dk
