// The ticker session end to end against the fake gateway, with scaled times, and its back-off at real values.
#include "rithmic_link/ticker.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "rithmic_link/commands.hpp"
#include "rithmic_link/front_month.hpp"
#include "rithmic_link/state.hpp"
#include "support.hpp"
#include "support/answer.hpp"
#include "support/log_lines.hpp"

namespace dk {
namespace {

namespace rf = fakes::rithmic_frames;
using fakes::RithmicGateway;
using fakes::WsScript;
using fakes::WsStep;
using std::chrono::milliseconds;

// Test harness for one ticker: a Rithmic fixture, a router with the Rithmic commands and a
// recording application. Its constructor stores a log-in so that rithmic_start can find
// credentials. The members are declared fx, router, app, and the destructor runs before any of
// them is destroyed, so the session is stopped while the router and the application handle still
// exist.
struct Ticker {
  explicit Ticker(RithmicGateway& gateway) : fx(gateway) {
    register_rithmic_commands(router, fx.ctx);
    fx.store_creds({"trader", "hunter2-secret", "Rithmic Test"});
  }
  // The symbol goes into the JSON text as it is, so callers pass plain symbols with no quotes.
  test::Answer start(const std::string& symbol) {
    return test::call(router, "rithmic_start", R"({"symbol":")" + symbol + R"("})", &app);
  }
  // A test that ends early (a failed assertion) still leaves no ticker task using the application handle.
  ~Ticker() {
    // The handle is read before the stop so that the wait below follows the task that was running;
    // an empty handle means no session was started and there is nothing to wait for.
    TaskHandle running = task();
    rithmic_stop_session(fx.ctx, rithmic_state(fx.ctx).ticker_stop);
    if (running) (void)test::eventually([&] { return running.finished(); });
  }
  // A copy would share fx.ctx, and each destructor would stop and wait on the same session.
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;
  test::Answer stop() { return test::call(router, "rithmic_stop", "{}", &app); }
  // Read under the slot's mutex; an empty TaskHandle when no session has a signal, and that
  // converts to false (see the last test).
  TaskHandle task() {
    RithmicState& state = rithmic_state(fx.ctx);
    std::lock_guard lock(state.ticker_stop.mu);
    return state.ticker_stop.signal ? state.ticker_stop.signal->task : TaskHandle{};
  }
  test::RithmicFixture fx;
  CommandRouter router;
  test::RecordingApp app;
};

// From the real retry_first of 500 ms the delay doubles each step, 1000, 2000, 4000, 8000, then
// 16000, which is capped at retry_cap's 15000 and stays there.
TEST(RithmicTicker, RetryDelaysAtRealValues) {
  const RithmicOptions real;
  std::vector<long> waits;
  milliseconds delay = real.retry_first;
  for (int i = 0; i < 6; ++i) {
    delay = rithmic_next_retry_delay(delay, real.retry_first, real.retry_cap, false);
    waits.push_back(static_cast<long>(delay.count()));
  }
  EXPECT_EQ(waits, (std::vector<long>{1000, 2000, 4000, 8000, 15000, 15000}));
  // With the last argument true the delay goes back to retry_first, 500 ms, whatever the delay
  // was.
  EXPECT_EQ(rithmic_next_retry_delay(delay, real.retry_first, real.retry_cap, true), milliseconds(500));
  EXPECT_EQ(real.long_attempt, std::chrono::seconds(30));
  EXPECT_EQ(real.throttled_wait, std::chrono::seconds(120));
  EXPECT_EQ(real.stop_grace, std::chrono::seconds(3));
  EXPECT_EQ(real.book_throttle, milliseconds(100));
}

TEST(RithmicTicker, StreamsQuotesTradesAndTheBookUnderTheStartSymbol) {
  RithmicGateway gateway;
  Ticker t(gateway);
  log::Capture logs;
  WsScript script;
  script.steps = RithmicGateway::accepted_login(10.0);  // heartbeat every 5 s of the gateway: 50 ms here
  script.steps.push_back(RithmicGateway::after_frames(2));
  script.steps.push_back(WsStep::binary(rf::front_month("ESZ6", "ES")));
  // Four client frames: the log-in (10), the front-month request (113) and the two subscriptions
  // (100, 117), which are checked in order further down.
  script.steps.push_back(RithmicGateway::after_frames(4));
  script.steps.push_back(WsStep::binary(rf::trade(5001.25, 3, 1, 1700000000)));
  script.steps.push_back(WsStep::binary(rf::trade(std::nullopt, 3)));  // no price: nothing
  // A trade with a price but no size or side still streams, with size 0 and side null.
  script.steps.push_back(WsStep::binary(rf::trade(5001.5, std::nullopt, std::nullopt, 1700000001)));
  script.steps.push_back(WsStep::binary(rf::quote(5001.0, std::nullopt, 2, 3)));  // one side: nothing
  // The ask size is missing here and is sent as 0; the one-sided quote above produces no event.
  script.steps.push_back(WsStep::binary(rf::quote(5001.0, 5001.25, 7)));
  script.steps.push_back(WsStep::ping("hb"));
  script.steps.push_back(WsStep::binary(rf::depth({{"b1", 1, 1, 5001.0, 4}})));
  // The pause is longer than book_throttle, which scaled_options leaves at its real 100 ms.
  script.steps.push_back(WsStep::sleep(milliseconds(150)));
  script.steps.push_back(WsStep::binary(rf::depth({{"a1", 1, 2, 5001.5, 2}})));
  script.steps.push_back(WsStep::binary(rf::depth({{"a2", 1, 2, 5002.0, 1}})));  // within the throttle
  gateway.push(script);

  EXPECT_EQ(t.start("ES.c"), test::ok("null"));
  // The book event comes last in the script, so once it is seen the earlier trades and quotes have
  // been handled too.
  ASSERT_TRUE(test::eventually([&] { return !t.app.payloads("rithmic-book").empty(); }));
  // Heartbeats keep going while streaming.
  ASSERT_TRUE(test::eventually([&] {
    // Frames with template 18 are counted as the heartbeats; at 50 ms a beat, two of them show the
    // timer is still running during streaming.
    const auto ids = gateway.templates_on(1);
    return std::count(ids.begin(), ids.end(), 18) >= 2;
  }));
  // Taken before the stop, because the wait and the aborted check need the task that was
  // streaming.
  TaskHandle task = t.task();
  EXPECT_EQ(t.stop(), test::ok("null"));
  ASSERT_TRUE(test::eventually([&] { return t.app.payloads("rithmic-stream").size() == 2; }));
  ASSERT_TRUE(test::eventually([&] { return task.finished(); }));
  // A stop that logs out ends the task without an abort, unlike the stuck session further down.
  EXPECT_FALSE(task.aborted());

  EXPECT_EQ(t.app.payloads("rithmic-stream"), (std::vector<std::string>{"\"up\"", "\"down\""}));
  EXPECT_EQ(t.app.payloads("rithmic-trade"),
            (std::vector<std::string>{
                R"({"symbol":"ES.c","price":5001.25,"size":3,"time":1700000000,"side":"buy"})",
                R"({"symbol":"ES.c","price":5001.5,"size":0,"time":1700000001,"side":null})"}));
  EXPECT_EQ(t.app.payloads("rithmic-quote"),
            (std::vector<std::string>{R"({"symbol":"ES.c","bid":5001.0,"ask":5001.25,"bidSize":7,"askSize":0})"}));
  EXPECT_EQ(t.app.payloads("rithmic-book"),
            (std::vector<std::string>{
                R"({"product":"ES.c","last":5001.25,"bids":[{"price":5001.0,"size":4.0}],"asks":[{"price":5001.5,"size":2.0}]})"}));

  const auto frames = gateway.server().frames_on(1);
  std::vector<std::int32_t> ids;
  for (const auto& f : frames) {
    if (f.kind == fakes::FrameKind::binary) ids.push_back(rf::template_of(f.payload));
  }
  ASSERT_GE(ids.size(), 5u);
  // The indexes into frames assume that the first four frames are binary, with no pong among them.
  // The root ES is resolved first, then both subscriptions use the resolved ESZ6.
  EXPECT_EQ((std::vector<std::int32_t>(ids.begin(), ids.begin() + 4)), (std::vector<std::int32_t>{10, 113, 100, 117}));
  EXPECT_EQ(ids.back(), 12);  // the stop logs out
  EXPECT_EQ(rf::symbol_of(frames[1].payload).symbol, "ES");
  EXPECT_EQ(rf::symbol_of(frames[2].payload).symbol, "ESZ6");
  EXPECT_EQ(rf::symbol_of(frames[2].payload).exchange, "CME");
  EXPECT_EQ(rf::symbol_of(frames[3].payload).symbol, "ESZ6");
  // The resolution stays in the directory under the root.
  EXPECT_EQ(rithmic_directory_find(t.fx.ctx, "ES"), "ESZ6");
  bool ponged = false;
  for (const auto& f : frames) ponged = ponged || (f.kind == fakes::FrameKind::pong && f.payload == "hb");
  EXPECT_TRUE(ponged);
  EXPECT_NE(logs.text().find("ticker subscribed: ESZ6/CME (incl. MBO)"), std::string::npos);
  // The stored password must not appear anywhere in the log.
  EXPECT_EQ(logs.text().find("hunter2"), std::string::npos);
}

TEST(RithmicTicker, AContractRootSkipsResolution) {
  RithmicGateway gateway;
  Ticker t(gateway);
  WsScript script;
  script.steps = RithmicGateway::accepted_login();
  gateway.push(script);
  // A symbol that already names a contract skips the front-month request: the ".x" suffix is
  // dropped, frame 1 subscribes to NQH7 at once, and the directory gets no entry.
  EXPECT_EQ(t.start("NQH7.x"), test::ok("null"));
  ASSERT_TRUE(test::eventually([&] { return t.app.payloads("rithmic-stream").size() == 1; }));
  ASSERT_TRUE(test::eventually([&] { return gateway.server().frames_on(1).size() >= 3; }));
  const auto frames = gateway.server().frames_on(1);
  EXPECT_EQ(rf::template_of(frames[1].payload), 100);
  EXPECT_EQ(rf::symbol_of(frames[1].payload).symbol, "NQH7");
  EXPECT_FALSE(rithmic_directory_find(t.fx.ctx, "NQH7"));
  t.stop();
  ASSERT_TRUE(test::eventually([&] { return t.app.payloads("rithmic-stream").size() == 2; }));
}

TEST(RithmicTicker, OnlyACloseFrameIsTheGatewaysOwnEnd) {
  // A close frame ends the session with the gateway's close; a connection lost without one ends it with the
  // client's text of what happened. Either way the task backs off and logs in again.
  RithmicGateway gateway;
  Ticker t(gateway);
  const std::vector<std::vector<WsStep>> ends = {
      {WsStep::close(1000, "bye"), WsStep::hang()}, {WsStep::drop()}, {WsStep::reset()}};
  for (const auto& end : ends) {
    WsScript script;
    script.steps = RithmicGateway::accepted_login();
    script.steps.push_back(RithmicGateway::after_frames(3));  // the log-in and both subscriptions
    script.steps.insert(script.steps.end(), end.begin(), end.end());
    gateway.push(script);
  }
  WsScript last;
  last.steps = RithmicGateway::accepted_login();
  last.steps.push_back(WsStep::hang());
  // The three scripted connections are used up first; the fourth gets this default, which hangs
  // after the log-in so that the reconnecting stops.
  gateway.set_default_script(last);
  log::Capture logs;
  EXPECT_EQ(t.start("NQH7.x"), test::ok("null"));
  ASSERT_TRUE(gateway.server().wait_for_connections(4));
  // Seven stream events: up and down for each of the three ended sessions, plus up for the fourth.
  ASSERT_TRUE(test::eventually([&] { return t.app.payloads("rithmic-stream").size() >= 7; }));
  std::vector<std::string> errors;
  for (const std::string& line : test::log_lines(logs, "rithmic")) {
    // The prefix is 27 characters long, so only the error text is kept.
    if (line.starts_with("WARN ticker session error: ")) errors.push_back(line.substr(27));
  }
  EXPECT_EQ(errors, (std::vector<std::string>{"server closed the connection",
                                              "TLS stream cut short by the peer without a close frame",
                                              "connection reset by the peer"}));
}

TEST(RithmicTicker, NoContractEndsTheTask) {
  RithmicGateway gateway;
  Ticker t(gateway);
  WsScript script;
  script.steps = RithmicGateway::accepted_login();
  script.steps.push_back(RithmicGateway::after_frames(2));
  // A front-month reply with no symbol and an error code ends the task with no retry: one
  // connection and only a "down".
  script.steps.push_back(WsStep::binary(rf::front_month(std::nullopt, std::nullopt, {"7", "no data"})));
  gateway.push(script);
  log::Capture logs;
  EXPECT_EQ(t.start("NQ"), test::ok("null"));
  // The slot still holds the handle after the task has finished, so t.task() can be polled here.
  ASSERT_TRUE(test::eventually([&] { return t.task().finished(); }));
  EXPECT_EQ(t.app.payloads("rithmic-stream"), (std::vector<std::string>{"\"down\""}));
  EXPECT_EQ(gateway.server().connections_accepted(), 1u);
  EXPECT_NE(logs.text().find("ticker session error: no contract for NQ on CME: rithmic returned no front-month "
                             "contract for NQ: rp=[\"7\", \"no data\"]"),
            std::string::npos)
      << logs.text();
}

TEST(RithmicTicker, PermissionDeniedCoolsDownThenBacksOff) {
  RithmicGateway gateway;
  Ticker t(gateway);
  WsScript denied;
  // The log-in reply carries code "13" with "permission denied"; that answer takes the throttled
  // wait before the next try.
  denied.steps = {RithmicGateway::after_frames(1), WsStep::binary(rf::login_reply({"13", "permission denied"}))};
  gateway.push(denied);
  WsScript dropped;
  // Each later connection is dropped at accept, so the remaining attempts go through the ordinary
  // back-off.
  dropped.drop_at_accept = true;
  gateway.set_default_script(dropped);
  EXPECT_EQ(t.start("ESZ6"), test::ok("null"));
  ASSERT_TRUE(gateway.server().wait_for_connections(1));
  const auto first = std::chrono::steady_clock::now();
  ASSERT_TRUE(gateway.server().wait_for_connections(2));
  EXPECT_GE(std::chrono::steady_clock::now() - first, milliseconds(1'100));  // the 120 s wait, scaled
  // After the throttled wait the retries start at 5 ms with a 150 ms cap, so the next three
  // connections come quickly.
  ASSERT_TRUE(gateway.server().wait_for_connections(5));
  EXPECT_GE(t.app.payloads("rithmic-stream").size(), 4u);
  TaskHandle task = t.task();
  t.stop();
  ASSERT_TRUE(test::eventually([&] { return task.finished(); }));
}

TEST(RithmicTicker, AStuckSessionIsCutAfterTheGraceWithoutALogOut) {
  RithmicGateway gateway;
  Ticker t(gateway);
  WsScript stuck;
  // The gateway never answers, so the client stays inside its log-in wait.
  stuck.steps = {WsStep::hang()};
  gateway.push(stuck);
  EXPECT_EQ(t.start("ESZ6"), test::ok("null"));
  ASSERT_TRUE(gateway.server().wait_for_connections(1));
  TaskHandle task = t.task();
  const auto stopped = std::chrono::steady_clock::now();
  t.stop();
  ASSERT_TRUE(test::eventually([&] { return task.finished(); }));
  const auto took = std::chrono::steady_clock::now() - stopped;
  // stop_grace is scaled to 300 ms; the lower bound leaves some margin, and the upper bound stays
  // below the 1500 ms log-in wait.
  EXPECT_GE(took, milliseconds(250));
  EXPECT_LT(took, milliseconds(1'400));  // before the scaled log-in wait could have ended it
  // The task is aborted, not ended by a log-out, and no event is sent because the session never
  // came up.
  EXPECT_TRUE(task.aborted());
  EXPECT_TRUE(t.app.events().empty());
}

TEST(RithmicTicker, StartWithoutStoredLogInLeavesTheRunningTicker) {
  RithmicGateway gateway;
  Ticker t(gateway);
  (void)t.fx.store->remove(kRithmicCredService, kRithmicCredUser);
  EXPECT_EQ(t.start("ES"), test::error("connect Rithmic first"));
  EXPECT_FALSE(t.task());
}

}  // namespace
}  // namespace dk
