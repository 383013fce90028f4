// The Alpaca trade stream through its commands against the market-data stream fake: the log-in and subscription as
// sent, the trades that reach the page (and those that do not), the link's states, the back-off between links,
// pings both ways, the idle limit, and stopping and restarting the feed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.hpp"

namespace dk {
namespace {

using fakes::FrameKind;
using fakes::WsScript;
using fakes::WsStep;
using test::after_login;
using test::trade;
using namespace std::chrono_literals;

using AlpacaStream = test::StreamFixture;

TEST_F(AlpacaStream, LogsInWithThePairOfTheTradingModeThenSubscribes) {
  struct Case {
    bool paper_mode;
    const char* auth;
  };
  for (const Case& c : {Case{true, R"({"action":"auth","key":"PKPAPER","secret":"paper-secret"})"},
                        Case{false, R"({"action":"auth","key":"AKLIVE","secret":"live-secret"})"}}) {
    SCOPED_TRACE(c.auth);
    // A copy of the fixture's record with only the mode changed, so the other pair stays as the
    // fixture set it.
    AlpacaStore s = store;
    s.paper_mode = c.paper_mode;
    keys(s);
    // Connections are numbered from 1 in the order they are accepted, so the new link of this case
    // is number before + 1.
    const std::size_t before = server.connections_accepted();
    server.push(WsScript{.steps = {after_login(), WsStep::hang()}});
    // "up" is counted before start because the second case runs after the first has already
    // emitted one.
    const std::size_t ups = app.count("alpaca-stream \"up\"");
    EXPECT_EQ(start("stock:AAPL"), test::ok("null"));
    ASSERT_TRUE(test::eventually([&] { return texts_on(before + 1).size() == 2; }));
    EXPECT_EQ(texts_on(before + 1),
              (std::vector<std::string>{c.auth, R"({"action":"subscribe","trades":["AAPL"]})"}));
    // The handshake path is the same in both modes; only the pair differs.
    EXPECT_EQ(server.handshakes().back().path, "/v2/iex");
    EXPECT_TRUE(test::eventually([&] { return app.count("alpaca-stream \"up\"") == ups + 1; }));
  }
}

// Only the exact lower-case "stock:" prefix starts a feed. Any other symbol is still answered ok
// "null" and leaves the running feed alone.
TEST_F(AlpacaStream, OnlyStockSymbolsStartAFeed) {
  server.set_default(WsScript{.steps = {after_login(), WsStep::hang()}});
  EXPECT_EQ(start("stock:AAPL"), test::ok("null"));
  ASSERT_TRUE(server.wait_for_connections(1));
  for (const char* other : {"AAPL", "fx:EUR/USD", "crypto:BTC", "STOCK:AAPL", "kraken:PF_XBTUSD"}) {
    EXPECT_EQ(start(other), test::ok("null")) << other;
  }
  // The first feed keeps running: still one connection, no "down".
  ASSERT_TRUE(test::eventually([&] { return texts_on(1).size() == 2; }));
  EXPECT_EQ(server.connections_accepted(), 1u);
  EXPECT_EQ(app.count("alpaca-stream \"down\""), 0u);
  // A start with no symbol at all fails instead of being ignored.
  EXPECT_EQ(test::call(router, "alpaca_stream_start", "{}", &app).ok, false);

  // Nothing after the colon subscribes to an empty ticker; further colons stay in the ticker.
  EXPECT_EQ(start("stock:"), test::ok("null"));
  ASSERT_TRUE(test::eventually([&] { return texts_on(2).size() == 2; }));
  EXPECT_EQ(texts_on(2)[1], R"({"action":"subscribe","trades":[""]})");
  EXPECT_EQ(start("stock:BRK:B"), test::ok("null"));
  ASSERT_TRUE(test::eventually([&] { return texts_on(3).size() == 2; }));
  EXPECT_EQ(texts_on(3)[1], R"({"action":"subscribe","trades":["BRK:B"]})");
}

TEST_F(AlpacaStream, TradesReachThePageAndMalformedOnesDoNot) {
  // A step of 1000 ms keeps every trade a second apart on the clock, so the 40 ms throttle drops
  // none here.
  clock.step(1000);
  log::Capture capture;
  const std::string good = trade("AAPL", 187.25, "2024-01-02T15:04:05.999999999Z");
  server.push(WsScript{.steps = {
                           after_login(),
                           // Acknowledgements and a lone object are not trades.
                           WsStep::text(R"([{"T":"success","msg":"authenticated"}])"),
                           WsStep::text(good),
                           WsStep::text("not json"),
                           WsStep::binary("[" + good + "]"),
                           WsStep::text(
                               "[" + good + "," + trade("MSFT", 0, "2024-01-02T15:04:05Z") + "," +
                               trade("MSFT", -1, "2024-01-02T15:04:05Z") +
                               R"(,{"T":"t","p":10,"s":1,"t":"2024-01-02T15:04:05Z"})" +
                               R"(,{"T":"t","S":"","p":10,"s":1,"t":"2024-01-02T15:04:05Z"})" +
                               R"(,{"T":"t","S":"X","p":10,"s":1,"t":"2024-01-02 15:04"})" +
                               R"(,{"T":"t","S":"X","p":"10","s":1,"t":"2024-01-02T15:04:05Z"})" +
                               R"(,{"T":"q","S":"X","p":10,"t":"2024-01-02T15:04:05Z"},{"S":"X"},7)" +
                               R"(,{"T":"t","S":"NOSIZE","p":3,"t":"2024-01-02T10:04:05.999999999-05:00"}])"),
                           // A trade, an error, a trade: the first only, then the link ends.
                           WsStep::text("[" + trade("A", 1.5, "2024-01-02T15:04:06Z") +
                                        R"(,{"T":"error"},)" + trade("B", 2, "2024-01-02T15:04:07Z") + "]"),
                           WsStep::hang(),
                       }});
  // Once the scripted first link has ended on its error frame, every later connection gets this
  // default: log-in, then error 402. That is why at least two "down" events come.
  server.set_default(WsScript{.steps = {after_login(), WsStep::text(R"([{"T":"error","code":402,"msg":"auth failed"}])")}});
  EXPECT_EQ(start("stock:AAPL"), test::ok("null"));
  ASSERT_TRUE(test::eventually([&] { return app.count("alpaca-stream \"down\"") >= 2; }));
  alpaca_signal_stream_stop(ctx);
  alpaca_stream_wait_stopped(ctx);
  // Trades with a zero or negative price, a missing or empty symbol, a time not in RFC 3339 form,
  // a price given as text, a quote, an object without T or a bare number are all dropped. A trade
  // without size passes with size 0. Fractions of a second are cut, and the -05:00 time lands on
  // the same UTC second as the others.
  EXPECT_EQ(trades(), (std::vector<std::string>{
                          R"({"symbol":"AAPL","price":187.25,"size":100.0,"time":1704207845})",
                          R"({"symbol":"NOSIZE","price":3.0,"size":0.0,"time":1704207845})",
                          R"({"symbol":"A","price":1.5,"size":100.0,"time":1704207846})",
                      }));
  const std::vector<std::string> lines = test::alpaca_lines(capture);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "INFO trade stream open (AAPL)");
  // An error frame with no code or msg reads as code=0 with an empty msg; trade B after it in the
  // same frame is never reported.
  EXPECT_EQ(lines[1], "WARN trade stream down: alpaca error frame code=0 msg=");
  EXPECT_EQ(lines[2], "INFO trade stream open (AAPL)");
  EXPECT_EQ(lines[3], "WARN trade stream down: alpaca error frame code=402 msg=auth failed");
  // Neither the secret nor the paper key may appear in any log line.
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("PKPAPER"), std::string::npos) << line;
  }
}

TEST_F(AlpacaStream, TradesCloserThanFortyMillisecondsAreDropped) {
  // The clock moves by the step on every trade that reaches the throttle; a dropped trade does not restart the
  // window.
  struct Case {
    std::int64_t step;
    std::vector<std::string> symbols;
  };
  // With a step of 39, B comes 39 ms after A and is dropped; C comes 78 ms after A and passes,
  // since the dropped B did not restart the window. E1 and E2 follow the same pattern after C.
  // With a step of 40 every gap reaches the limit, so all five pass.
  for (const Case& c : {Case{39, {"A", "C", "E2"}}, Case{40, {"A", "B", "C", "E1", "E2"}}}) {
    SCOPED_TRACE(c.step);
    clock.step(c.step);
    const std::size_t before = trades().size();
    auto frame = [](std::vector<std::string> symbols) {
      std::string text = "[";
      // A comma goes before every trade but the first; the text then holds "[" plus at least one
      // trade.
      for (const std::string& s : symbols) text += (text.size() > 1 ? "," : "") + trade(s, 1, "2024-01-02T15:04:05Z");
      return text + "]";
    };
    server.push(WsScript{.steps = {after_login(), WsStep::text(frame({"A", "B", "C"})),
                                   WsStep::text(frame({"E1", "E2"})), WsStep::hang()}});
    EXPECT_EQ(start("stock:X"), test::ok("null"));
    auto symbols = [&] {
      std::vector<std::string> out;
      const std::vector<std::string> all = trades();
      for (std::size_t i = before; i < all.size(); ++i) {
        out.push_back(json::Value::parse(all[i]).value().find("symbol")->as_string());
      }
      return out;
    };
    // The wait lasts until E2, the last trade of the last frame, has arrived; only then is the
    // whole sequence compared.
    ASSERT_TRUE(test::eventually([&] { return !symbols().empty() && symbols().back() == "E2"; }));
    EXPECT_EQ(symbols(), c.symbols);
  }
}

TEST_F(AlpacaStream, BackOffDoublesToFifteenSecondsAndFallsBackAfterALongLink) {
  // With a step of 1 ms every link looks short, so the back-off never falls back during the first
  // half.
  clock.step(1);
  // A refused upgrade is a failed attempt: "down" without "up".
  server.push(WsScript{.refuse_status = 403, .refuse_body = "forbidden"});
  server.set_default(WsScript{.steps = {after_login(), WsStep::text(R"([{"T":"error","code":406,"msg":"connection limit exceeded"}])")}});
  EXPECT_EQ(start("stock:AAPL"), test::ok("null"));
  ASSERT_TRUE(test::eventually([&] { return recorded_waits().size() >= 7; }));
  alpaca_signal_stream_stop(ctx);
  alpaca_stream_wait_stopped(ctx);
  const std::vector<std::int64_t> first = recorded_waits();
  EXPECT_EQ(std::vector<std::int64_t>(first.begin(), first.begin() + 7),
            (std::vector<std::int64_t>{1000, 2000, 4000, 8000, 15000, 15000, 15000}));
  const std::vector<std::string> events = app.events();
  ASSERT_GE(events.size(), 3u);
  // The refused upgrade gives "down" with no "up" before it; the next connection logs in, so "up"
  // and then "down".
  EXPECT_EQ(events[0], "alpaca-stream \"down\"");
  EXPECT_EQ(events[1], "alpaca-stream \"up\"");
  EXPECT_EQ(events[2], "alpaca-stream \"down\"");

  // Attempt start and end as the clock reads them: short, long (30 s), short, then 29.999 s (short).
  {
    std::lock_guard lock(mutex);
    waits.clear();
  }
  // The values are read in pairs of start and end per attempt. 0 to 10 is short, giving 1000. 100
  // to 30 100 lasts 30 s, so the wait falls back to 500. 40 000 to 40 001 is short and doubles to
  // 1000. 50 000 to 79 999 lasts 29 999 ms, which is still short, so the wait doubles to 2000.
  clock.script({0, 10, 100, 30'100, 40'000, 40'001, 50'000, 79'999});
  // Step 0 holds the clock at the last scripted value once the script is used up.
  clock.step(0);
  EXPECT_EQ(start("stock:AAPL"), test::ok("null"));
  ASSERT_TRUE(test::eventually([&] { return recorded_waits().size() >= 4; }));
  alpaca_signal_stream_stop(ctx);
  alpaca_stream_wait_stopped(ctx);
  const std::vector<std::int64_t> later = recorded_waits();
  EXPECT_EQ(std::vector<std::int64_t>(later.begin(), later.begin() + 4),
            (std::vector<std::int64_t>{1000, 500, 1000, 2000}));
}

TEST_F(AlpacaStream, AnswersPingsAndSendsItsOwn) {
  apply([](AlpacaStreamOptions& o) { o.ping_interval = 50ms; });
  // The fake pings with a payload and then waits, first for the client's pong and then for a ping
  // of the client's own, sent on the 50 ms interval.
  server.push(WsScript{.steps = {after_login(), WsStep::ping("are-you-there"), WsStep::wait_for(FrameKind::pong),
                                 WsStep::wait_for(FrameKind::ping), WsStep::hang()}});
  EXPECT_EQ(start("stock:AAPL"), test::ok("null"));
  ASSERT_TRUE(test::eventually([&] {
    bool pong = false, ping = false;
    for (const fakes::WsFrameSeen& f : server.frames_on(1)) {
      // The pong must echo the fake's payload; any ping counts for the client's own.
      pong = pong || (f.kind == FrameKind::pong && f.payload == "are-you-there");
      ping = ping || f.kind == FrameKind::ping;
    }
    return pong && ping;
  }));
}

TEST_F(AlpacaStream, ALinkThatHearsNothingEndsAtTheIdleLimit) {
  apply([](AlpacaStreamOptions& o) {
    // The client pings every 20 ms while the fake sends nothing; the link still ends after 150 ms
    // with nothing heard.
    o.ping_interval = 20ms;
    o.idle_limit = 150ms;
  });
  log::Capture capture;
  server.set_default(WsScript{.steps = {after_login(), WsStep::hang()}});
  EXPECT_EQ(start("stock:AAPL"), test::ok("null"));
  // A second connection shows the client connects again after the idle ending.
  ASSERT_TRUE(server.wait_for_connections(2));
  ASSERT_TRUE(test::eventually([&] { return app.count("alpaca-stream \"down\"") >= 1; }));
  alpaca_signal_stream_stop(ctx);
  alpaca_stream_wait_stopped(ctx);
  const std::vector<std::string> lines = test::alpaca_lines(capture);
  ASSERT_GE(lines.size(), 2u);
  // lines[0] is the "open" line, so the idle warning is the second line.
  EXPECT_EQ(lines[1], "WARN trade stream down: nothing heard for 150 ms");
}

TEST_F(AlpacaStream, ACloseFrameIsDownWithoutALogLineALostConnectionIsAnError) {
  log::Capture capture;
  // Three scripted links: a close frame, then a drop with no close frame, then a connection reset.
  // The fourth connection falls to the default and hangs.
  server.push(WsScript{.steps = {after_login(), WsStep::close(1000, "bye"), WsStep::drop()}});
  server.push(WsScript{.steps = {after_login(), WsStep::drop()}});
  server.push(WsScript{.steps = {after_login(), WsStep::reset()}});
  server.set_default(WsScript{.steps = {after_login(), WsStep::hang()}});
  EXPECT_EQ(start("stock:AAPL"), test::ok("null"));
  ASSERT_TRUE(server.wait_for_connections(4));
  ASSERT_TRUE(test::eventually([&] { return app.count("alpaca-stream \"up\"") == 4; }));
  // Each of the three scripted links ends in "down"; the fourth stays up.
  EXPECT_EQ(app.count("alpaca-stream \"down\""), 3u);
  std::vector<std::string> warnings;
  for (const std::string& line : test::alpaca_lines(capture)) {
    if (!line.starts_with("INFO ")) warnings.push_back(line);
  }
  // The close frame brings no warning, only the two lost connections do.
  EXPECT_EQ(warnings, (std::vector<std::string>{"WARN trade stream down: TLS stream cut short by the peer without a close frame",
                                                "WARN trade stream down: connection reset by the peer"}));
}

TEST_F(AlpacaStream, StopEndsTheFeedWithoutAnEvent) {
  // Stopping with no feed running is answered ok "null".
  EXPECT_EQ(test::call(router, "alpaca_stream_stop"), test::ok("null"));
  server.set_default(WsScript{.steps = {after_login(), WsStep::hang()}});
  EXPECT_EQ(start("stock:AAPL"), test::ok("null"));
  ASSERT_TRUE(test::eventually([&] { return app.count("alpaca-stream \"up\"") == 1; }));
  EXPECT_EQ(test::call(router, "alpaca_stream_stop"), test::ok("null"));
  alpaca_stream_wait_stopped(ctx);
  EXPECT_TRUE(server.wait_for_ended(1));
  // Stopping emits no "down", and the single connection shows no new link after the stop.
  EXPECT_EQ(app.events(), (std::vector<std::string>{"alpaca-stream \"up\""}));
  EXPECT_EQ(server.connections_accepted(), 1u);
}

TEST_F(AlpacaStream, AStartWithoutKeysEndsTheRunningFeedAndSaysDown) {
  server.set_default(WsScript{.steps = {after_login(), WsStep::hang()}});
  // No pair for the mode: nothing starts, nothing is said.
  keys(AlpacaStore{.paper = std::nullopt, .live = AlpacaKeyPair{"AKLIVE", "live-secret"}, .paper_mode = true});
  EXPECT_EQ(start("stock:AAPL"), test::ok("null"));
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(server.connections_accepted(), 0u);

  keys(AlpacaStore{.paper = std::nullopt, .live = AlpacaKeyPair{"AKLIVE", "live-secret"}, .paper_mode = false});
  EXPECT_EQ(start("stock:AAPL"), test::ok("null"));
  ASSERT_TRUE(test::eventually([&] { return app.count("alpaca-stream \"up\"") == 1; }));
  // An empty record leaves no pair at all, so the next start ends the running feed with "down" and
  // makes no new connection.
  keys(AlpacaStore{});
  EXPECT_EQ(start("stock:MSFT"), test::ok("null"));
  alpaca_stream_wait_stopped(ctx);
  EXPECT_EQ(app.events(), (std::vector<std::string>{"alpaca-stream \"up\"", "alpaca-stream \"down\""}));
  EXPECT_EQ(server.connections_accepted(), 1u);
}

TEST_F(AlpacaStream, ANewLinkConnectsOnlyOnceTheOldTaskHasEnded) {
  server.set_default(WsScript{.steps = {after_login(), WsStep::hang()}});
  // Six starts in a row, each replacing the one before; only the last subscription, to T5, must be
  // reached.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(start("stock:T" + std::to_string(i)), test::ok("null"));
  ASSERT_TRUE(test::eventually([&] {
    for (std::size_t n = 1; n <= server.connections_accepted(); ++n) {
      const std::vector<std::string> texts = texts_on(n);
      if (texts.size() == 2 && texts[1] == R"({"action":"subscribe","trades":["T5"]})") return true;
    }
    return false;
  }));
  // After the six back-to-back starts, the slot's most_live must read 1.
  EXPECT_EQ(alpaca_stream_slot(ctx).most_live.load(), 1);
}

TEST(AlpacaStreamWithoutKeySource, StartsNothing) {
  test::TestEnv env;
  Context ctx{env.lookup()};
  CommandRouter router;
  register_alpaca_stream_commands(router, ctx);
  test::RecordingApp app;
  // With no key source set, the start is still answered ok "null", but no event is emitted.
  EXPECT_EQ(test::call(router, "alpaca_stream_start", R"({"symbol":"stock:AAPL"})", &app), test::ok("null"));
  alpaca_stream_wait_stopped(ctx);
  EXPECT_TRUE(app.events().empty());
}

}  // namespace
}  // namespace dk
