// The Databento live stream end to end through the command interface against the live gateway fake: the log-in and
// the subscription line, mapping trades back to the page's symbols, the cut-off and the throttle, the bars, how a
// session ends, the back-off, stopping and restarting.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <thread>
#include <string>
#include <vector>

#include "live_support.hpp"

namespace dk {
namespace {

using fakes::GatewayScript;
using fakes::live_error;
using fakes::live_login;
using fakes::live_metadata;
using fakes::live_symbol_mapping;
using fakes::live_trade;
using fakes::TcpGateway;
using test::kPx;
using test::ok;

// Nanoseconds per second; DBN timestamps and now_ns() are both in nanoseconds.
constexpr std::uint64_t kSecond = 1'000'000'000;

// Serializes bars the same way databento_recent_bars answers, so whole reply strings can be
// compared.
std::string candles(const std::vector<Candle>& bars) { return json_write_candle_list(bars); }

// Collects the text after "WARN reconnecting in ", which is 21 characters long, from the databento
// log, for example "2000ms".
std::vector<std::string> reconnect_waits(const log::Capture& capture) {
  std::vector<std::string> out;
  for (const std::string& line : test::lines_of(capture, "databento")) {
    if (line.starts_with("WARN reconnecting in ")) out.push_back(line.substr(21));
  }
  return out;
}

// No members of its own; every test uses LiveFixture's gateway helpers, recorder and command
// wrappers.
struct LiveStreamTest : test::LiveFixture {};

TEST_F(LiveStreamTest, LogsInSubscribesAndMapsTradesToThePageSymbols) {
  log::Capture capture;
  const std::uint64_t now = now_ns();
  // The cut-off is 90 s before now. Trades at or after it become databento-trade events, while
  // older trades are only folded into bars.
  const std::uint64_t cutoff = now - 90 * kSecond;
  std::string records = live_metadata(3);
  records += live_symbol_mapping(3, 1, "MESZ5", "MESZ5");
  records += live_symbol_mapping(3, 2, "ESZ5", "ESZ5");
  records += live_symbol_mapping(3, 3, "ESZ5-ESH6", "ESZ5-ESH6");
  // 5000 * kPx + kPx / 4 is the fixed-point form of 5000.25.
  records += live_trade(1, cutoff, 5000 * kPx + kPx / 4, 2);         // at the cut-off: an event
  records += live_trade(2, cutoff - 1, 6000 * kPx, 3);                // a nanosecond before: bars only
  records += live_trade(3, now, 10 * kPx, 1);                         // a spread: nothing
  records += live_trade(2, now, 0, 1);                                // no price: nothing
  records += live_trade(2, now, std::numeric_limits<std::int64_t>::max(), 1);  // undefined price: nothing
  records += live_trade(2, ~std::uint64_t{0}, 6001 * kPx, 1);         // undefined time: nothing
  records += live_trade(9, now, 6000 * kPx, 1);                       // not mapped: nothing
  // The expected event time is now_s, which holds only while now is a whole number of seconds;
  // otherwise adding kSecond - 1 would cross into the next second.
  records += live_trade(2, now + kSecond - 1, 6002 * kPx + kPx / 2, 4);
  TcpGateway gateway({live_login(test::kTestKey).bytes(records, 7).silence()});
  use(gateway);

  // stock:AAPL is not a Databento symbol and is left out of the subscription line; E.v.0 is
  // subscribed but receives no trade, so its bars are empty.
  EXPECT_EQ(start(R"(["E.v.0","ES.v.0","stock:AAPL","MES.v.0"])"), ok("null"));
  const std::int64_t now_s = static_cast<std::int64_t>(now / kSecond);
  const auto last = test::trade("ES.v.0", 6002.5, 4, now_s);
  ASSERT_TRUE(app.wait_for(last.name, last.payload));
  EXPECT_EQ(app.events(), (std::vector<test::RecordingApp::Event>{
                              test::up(),
                              test::trade("MES.v.0", 5000.25, 2, now_s - 90),
                              last,
                          }));

  const auto seen = gateway.connections();
  ASSERT_EQ(seen.size(), 1u);
  // A session writes exactly three control lines: the authentication line, the subscription, and
  // start_session.
  ASSERT_EQ(seen[0].lines.size(), 3u);
  EXPECT_EQ(seen[0].lines[0],
            "auth=" + fakes::live_expected_auth(test::kTestKey) + "|dataset=GLBX.MDP3|encoding=dbn|ts_out=0");
  // The subscription asks for trades from 1200 s (20 minutes) back, with no snapshot.
  EXPECT_EQ(seen[0].lines[1], "schema=trades|stype_in=continuous|symbols=E.v.0,ES.v.0,MES.v.0|start=" +
                                  std::to_string(now - 1200 * kSecond) + "|snapshot=0");
  EXPECT_EQ(seen[0].lines[2], "start_session");

  // Bars are keyed by their minute: the second count rounded down to a multiple of 60.
  const std::int64_t minute = now_s / 60 * 60;
  const std::int64_t cut_minute = (now_s - 90) / 60 * 60;
  const std::int64_t before_minute = (static_cast<std::int64_t>((cutoff - 1) / kSecond)) / 60 * 60;
  // The trade one nanosecond before the cut-off sent no event but still shows up as a bar; the
  // zero-price, undefined-price, undefined-time, spread and unmapped trades are in no bar.
  EXPECT_EQ(bars("ES.v.0"), ok(candles({{before_minute, 6000, 6000, 6000, 6000, 3}, {minute, 6002.5, 6002.5, 6002.5, 6002.5, 4}})));
  EXPECT_EQ(bars("MES.v.0"), ok(candles({{cut_minute, 5000.25, 5000.25, 5000.25, 5000.25, 2}})));
  EXPECT_EQ(bars("E.v.0"), ok("[]"));

  const auto logged = test::lines_of(capture, "databento");
  EXPECT_NE(std::find(logged.begin(), logged.end(), "INFO live stream open (3 symbols)"), logged.end());
  // Neither the key nor the auth line reaches the log.
  const std::string text = capture.text();
  EXPECT_EQ(text.find(test::kTestKey), std::string::npos);
  EXPECT_EQ(text.find(fakes::live_expected_auth(test::kTestKey)), std::string::npos);
  EXPECT_EQ(text.find("auth="), std::string::npos);
}

// The first ES trade is sent as an event. At 39 ms ES's 101 is held back while NQ, a different
// symbol, goes out; at exactly 40 ms ES's 102 goes out. The bar still folds all three trades: open
// 100, high 102, close 102, volume 3.
TEST_F(LiveStreamTest, ThrottlesEachSymbolForFortyMillisecondsAndFoldsEveryTrade) {
  const std::uint64_t now = now_ns();
  const std::int64_t now_s = static_cast<std::int64_t>(now / kSecond);
  const auto first = test::trade("ES.v.0", 100, 1, now_s);
  const auto other = test::trade("NQ.v.0", 200, 1, now_s);
  GatewayScript script = live_login(test::kTestKey);
  script.bytes(live_metadata(2) + live_symbol_mapping(2, 1, "ES.v.0", "ESZ5") + live_symbol_mapping(2, 2, "NQ.v.0", "NQZ5") +
               live_trade(1, now, 100 * kPx, 1))
      .call([&] {
        ASSERT_TRUE(app.wait_for(first.name, first.payload));
        steady.advance(std::chrono::milliseconds(39));
      })
      .bytes(live_trade(1, now + 1, 101 * kPx, 1) + live_trade(2, now + 2, 200 * kPx, 1))
      .call([&] {
        ASSERT_TRUE(app.wait_for(other.name, other.payload));
        steady.advance(std::chrono::milliseconds(1));
      })
      .bytes(live_trade(1, now + 3, 102 * kPx, 1))
      .silence();
  TcpGateway gateway({script});
  use(gateway);

  EXPECT_EQ(start(R"(["ES.v.0","NQ.v.0"])"), ok("null"));
  const auto last = test::trade("ES.v.0", 102, 1, now_s);
  ASSERT_TRUE(app.wait_for(last.name, last.payload));
  EXPECT_EQ(app.events(), (std::vector<test::RecordingApp::Event>{test::up(), first, other, last}));
  const std::int64_t minute = now_s / 60 * 60;
  EXPECT_EQ(bars("ES.v.0"), ok(candles({{minute, 100, 102, 100, 102, 3}})));
}

// Two page symbols on one root each get the trades of the contract they were mapped to; a later session's replay
// does not fold the same trades again; the bars outlive the stream.
TEST_F(LiveStreamTest, SameRootSymbolsReplayAndBarsAfterAStop) {
  const std::uint64_t now = now_ns();
  const std::int64_t now_s = static_cast<std::int64_t>(now / kSecond);
  // ES.v.0 and ES.c.0 both map to instrument 1 (ESZ5) and ES.v.1 maps to instrument 2. The first
  // session sends a replay and ends; the second sends the same replay plus a fresh trade.
  const std::string maps = live_metadata(1) + live_symbol_mapping(1, 1, "ES.v.0", "ESZ5") +
                           live_symbol_mapping(1, 1, "ES.c.0", "ESZ5") + live_symbol_mapping(1, 2, "ES.v.1", "ESH6");
  const std::string replay = live_trade(1, now - 300 * kSecond, 10 * kPx, 2) + live_trade(2, now - 300 * kSecond, 20 * kPx, 5);
  const auto fresh = test::trade("ES.v.1", 21, 1, now_s);
  TcpGateway gateway({live_login(test::kTestKey).bytes(maps + replay),
                      live_login(test::kTestKey).bytes(maps + replay + live_trade(2, now, 21 * kPx, 1)).silence()});
  use(gateway);
  // A backoff scale of 0.001 shortens the actual wait before the second session to a few
  // milliseconds.
  set_live([&] {
    LiveOptions o = live;
    o.backoff_scale = 0.001;
    return o;
  }());

  EXPECT_EQ(start(R"(["ES.v.0","ES.c.0","ES.v.1"])"), ok("null"));
  ASSERT_TRUE(app.wait_for(fresh.name, fresh.payload));
  const std::int64_t old_minute = (now_s - 300) / 60 * 60;
  const std::int64_t minute = now_s / 60 * 60;
  // Each replayed trade is counted once (volumes 2 and 5, not doubled), even though both sessions
  // delivered it.
  EXPECT_EQ(bars("ES.v.0"), ok(candles({{old_minute, 10, 10, 10, 10, 2}})));
  EXPECT_EQ(bars("ES.c.0"), ok(candles({{old_minute, 10, 10, 10, 10, 2}})));
  EXPECT_EQ(bars("ES.v.1"), ok(candles({{old_minute, 20, 20, 20, 20, 5}, {minute, 21, 21, 21, 21, 1}})));

  // An empty list stops the stream and clears its handle, but the bars already folded are kept.
  EXPECT_EQ(start("[]"), ok("null"));
  EXPECT_FALSE(databento_stream_handle(ctx));
  EXPECT_EQ(bars("ES.v.1"), ok(candles({{old_minute, 20, 20, 20, 20, 5}, {minute, 21, 21, 21, 21, 1}})));
}

// How a session ends: the warning with its text (none for a clean end), then "down" and the first wait.
TEST_F(LiveStreamTest, EachWayASessionEndsHasItsText) {
  // The first 20 bytes of a trade record, so the reply ends partway through a record.
  const std::string half_trade = live_trade(1, now_ns(), kPx, 1).substr(0, 20);
  struct Case {
    const char* name;
    std::vector<GatewayScript> scripts;
    bool refused_port;
    std::string down;  // the "live stream down: " text, or empty for a clean end
  };
  std::vector<Case> cases;
  cases.push_back({"refused log-in", {live_login(test::kTestKey, "Authentication failed.")}, false, "Authentication failed."});
  cases.push_back({"mid-record close", {live_login(test::kTestKey).bytes(live_metadata(3) + half_trade).close()}, false,
                   "DBN decoding: the reply ended inside a record"});
  cases.push_back({"silence", {live_login(test::kTestKey).bytes(live_metadata(3)).silence()}, false,
                   "the live gateway sent nothing for 300 ms"});
  cases.push_back({"silent log-in", {GatewayScript().line("lsg_version=0.2.0").silence()}, false,
                   "the live gateway did not complete the log-in within 300 ms"});
  // 70'000 bytes with no line break exceed the 65536-byte control-line limit.
  cases.push_back({"endless line", {GatewayScript().bytes(std::string(70'000, 'x')).silence()}, false,
                   "the live gateway sent a control line longer than 65536 bytes"});
  cases.push_back({"error record, then close",
                   {live_login(test::kTestKey).bytes(live_metadata(3) + live_error(3, "Failed to resolve symbol XX.v.0")).close()},
                   false, "Failed to resolve symbol XX.v.0"});
  cases.push_back({"clean close", {live_login(test::kTestKey).bytes(live_metadata(3)).close()}, false, ""});
  cases.push_back({"no gateway", {}, true, "could not connect to the live gateway: "});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    log::Capture capture;
    test::RecordingApp fresh;
    TcpGateway gateway(c.scripts);
    LiveOptions o = live;
    // The refused case points at a closed port. The OS's connect error text follows the fixed
    // prefix, so that case is compared only by its start.
    o.port = c.refused_port ? test::closed_port() : gateway.port();
    // 300 ms limits make the silent cases end quickly; their messages quote the same figure.
    o.login_timeout = std::chrono::milliseconds(300);
    o.silence_timeout = std::chrono::milliseconds(300);
    set_live(o);
    databento_start_live(ctx, fresh, {"ES.v.0"});
    ASSERT_TRUE(fresh.wait_for("databento-stream", "\"down\""));
    stop_and_join();
    const auto logged = test::lines_of(capture, "databento");
    std::vector<std::string> downs;
    for (const std::string& line : logged) {
      if (line.starts_with("WARN live stream down: ")) downs.push_back(line.substr(23));
    }
    if (c.down.empty()) {
      EXPECT_TRUE(downs.empty()) << downs.front();
    } else if (c.refused_port) {
      ASSERT_EQ(downs.size(), 1u);
      EXPECT_TRUE(downs[0].starts_with(c.down)) << downs[0];
    } else {
      EXPECT_EQ(downs, std::vector<std::string>{c.down});
    }
    // Every way a session can end, even a clean close, is followed by a first reconnect wait of
    // 2000 ms.
    EXPECT_EQ(reconnect_waits(capture), std::vector<std::string>{"2000ms"});
    if (std::string(c.name) == "error record, then close") {
      EXPECT_NE(std::find(logged.begin(), logged.end(), "WARN gateway error: Failed to resolve symbol XX.v.0"), logged.end());
    }
  }
}

TEST_F(LiveStreamTest, WithoutAKeyBacksOffFromTwoSecondsToFifteen) {
  // A key made only of spaces counts as not set. The stream never comes up, and each failed
  // attempt is logged and emits "down".
  env.set("DATABENTO_API_KEY", "  ");
  LiveOptions o = live;
  o.backoff_scale = 0.001;
  set_live(o);
  log::Capture capture;
  EXPECT_EQ(start(R"(["ES.v.0"])"), ok("null"));
  ASSERT_TRUE(test::eventually([&] { return reconnect_waits(capture).size() >= 6; }));
  stop_and_join();
  const auto waits = reconnect_waits(capture);
  // The logged waits are the unscaled values, even though the 0.001 scale makes the real waits
  // milliseconds. They double from 2000 ms and are capped at 15000 ms.
  EXPECT_EQ(std::vector<std::string>(waits.begin(), waits.begin() + 6),
            (std::vector<std::string>{"2000ms", "4000ms", "8000ms", "15000ms", "15000ms", "15000ms"}));
  const auto logged = test::lines_of(capture, "databento");
  EXPECT_EQ(logged.front(), "WARN live stream down: DATABENTO_API_KEY not set");
  EXPECT_EQ(app.count("databento-stream", "\"up\""), 0u);
  EXPECT_GE(app.count("databento-stream", "\"down\""), 6u);
}

TEST_F(LiveStreamTest, ALongSessionResetsTheWaitAndAShortOneDoublesIt) {
  // Each session logs in, moves the test clock forward by length, sends metadata and closes, so
  // its lifetime is length on the steady clock.
  const auto lived = [&](std::chrono::milliseconds length) {
    return live_login(test::kTestKey, {}, [this, length] { steady.advance(length); }).bytes(live_metadata(3)).close();
  };
  TcpGateway gateway({lived(std::chrono::seconds(30)), lived(std::chrono::milliseconds(29'900)), lived({})});
  use(gateway);
  LiveOptions o = live;
  o.backoff_scale = 0.001;
  set_live(o);
  log::Capture capture;
  EXPECT_EQ(start(R"(["ES.v.0"])"), ok("null"));
  ASSERT_TRUE(test::eventually([&] { return reconnect_waits(capture).size() >= 3; }));
  stop_and_join();
  const auto waits = reconnect_waits(capture);
  // A session of 30 s resets the next wait to 1000 ms. 29.9 s counts as short, so the wait doubles
  // to 2000 ms, and the 0 s session doubles it again to 4000 ms.
  EXPECT_EQ(std::vector<std::string>(waits.begin(), waits.begin() + 3),
            (std::vector<std::string>{"1000ms", "2000ms", "4000ms"}));
}

TEST_F(LiveStreamTest, StopEndsTheSessionWithoutAnotherEvent) {
  const std::uint64_t now = now_ns();
  std::string trades;
  for (int i = 0; i < 100; ++i) trades += live_trade(1, now + static_cast<std::uint64_t>(i), (100 + i) * kPx, 1);
  TcpGateway gateway({live_login(test::kTestKey)
                          .bytes(live_metadata(3) + live_symbol_mapping(3, 1, "ES.v.0", "ESZ5"))
                          .bytes(trades, 48, std::chrono::milliseconds(10))
                          .silence()});
  use(gateway);
  EXPECT_EQ(start(R"(["ES.v.0"])"), ok("null"));
  ASSERT_TRUE(test::eventually([&] { return app.events().size() >= 2; }));  // "up" and a first trade
  const TaskHandle running = databento_stream_handle(ctx);
  ASSERT_TRUE(running);
  // Neither symbol can be streamed, so this start works as a stop: the handle is cleared, and the
  // running task must end.
  EXPECT_EQ(start(R"(["stock:AAPL","bad symbol|x"])"), ok("null"));  // nothing left to stream: a stop
  EXPECT_FALSE(databento_stream_handle(ctx));
  running.wait();
  const std::size_t seen = app.events().size();
  ASSERT_TRUE(test::eventually([&] {
    const auto seen = gateway.connections();
    return !seen.empty() && seen[0].client_left;
  }));
  // Gives any late trade 100 ms to show up; none may, no "down" is emitted, and the gateway sees
  // no reconnect.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(app.events().size(), seen);
  EXPECT_EQ(app.count("databento-stream", "\"down\""), 0u);
  EXPECT_EQ(gateway.connections_accepted(), 1u);
}

TEST_F(LiveStreamTest, TwoStartsLeaveOneSession) {
  TcpGateway gateway({live_login(test::kTestKey).bytes(live_metadata(3)).silence(),
                      live_login(test::kTestKey).bytes(live_metadata(3)).silence()});
  use(gateway);
  EXPECT_EQ(start(R"(["ES.v.0"])"), ok("null"));
  const TaskHandle first = databento_stream_handle(ctx);
  // The second start replaces the first session; the first session's task must end before the
  // check below.
  EXPECT_EQ(start(R"(["ES.v.0"])"), ok("null"));
  first.wait();
  // The one connection still open is the one that got through the log-in and the subscription.
  const auto one_session = [&] {
    std::size_t open = 0;
    std::size_t subscribed = 0;
    for (const auto& c : gateway.connections()) {
      if (c.client_left) continue;
      ++open;
      // A connection with three lines got through the log-in and the subscription.
      subscribed += c.lines.size() == 3 ? 1 : 0;
    }
    return open == 1 && subscribed == 1;
  };
  ASSERT_TRUE(test::eventually(one_session));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(one_session());
  EXPECT_TRUE(databento_stream_handle(ctx));
  EXPECT_EQ(app.count("databento-stream", "\"down\""), 0u);
}

// A symbol that could end a field or a line never reaches the subscription: it is dropped with one warning.
TEST_F(LiveStreamTest, SymbolsThatCouldInjectAControlLineAreDropped) {
  log::Capture capture;
  TcpGateway gateway({live_login(test::kTestKey).bytes(live_metadata(3)).silence()});
  use(gateway);
  // Dropped: the symbol with '|', the one with a newline, the empty one and the 65-character one
  // (four in total). crypto:BTC is also left out but not counted among them, while the
  // 64-character symbol and CL_1.x-2 are kept.
  EXPECT_EQ(start(R"(["ES.v.0","X|start_session","NQ\nstart_session","","crypto:BTC",")" + std::string(65, 'A') +
                  R"(",")" + std::string(64, 'B') + R"(","CL_1.x-2"])"),
            ok("null"));
  ASSERT_TRUE(test::eventually([&] {
    const auto seen = gateway.connections();
    return !seen.empty() && seen[0].lines.size() == 3;
  }));
  const auto seen = gateway.connections();
  EXPECT_TRUE(seen[0].lines[1].starts_with("schema=trades|stype_in=continuous|symbols=ES.v.0," + std::string(64, 'B') + ",CL_1.x-2|start="))
      << seen[0].lines[1];
  const auto logged = test::lines_of(capture, "databento");
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "WARN dropped 4 symbols that a subscription cannot carry"), 1);
}

}  // namespace
}  // namespace dk
