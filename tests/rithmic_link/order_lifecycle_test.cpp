// Starting, stopping and restarting the order sessions through the commands, and the profit-and-loss session's
// cycles: the wait for the account, the subscription, the position events, the pauses and the stop.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/log.hpp"
#include "order_support.hpp"
#include "runtime/runtime.hpp"
#include "support/log_lines.hpp"

namespace dk {
namespace {

using namespace test;
using std::chrono::milliseconds;

std::size_t count_of(const std::vector<std::int32_t>& ids, std::int32_t id) {
  return static_cast<std::size_t>(std::count(ids.begin(), ids.end(), id));
}

// Two scripted plants are queued in connection order: the order plant, then the profit-and-loss
// plant, which ends after its third client frame.
TEST(RithmicOrderLifecycle, StartTwiceStopWhileUpAndStartAgainWithANewLogIn) {
  RithmicGateway gateway;
  Orders o(gateway);
  log::Capture logs;
  WsScript plant;
  plant.steps = order_plant_up();
  plant.steps.push_back(RithmicGateway::after_frames(6));  // the log-out
  gateway.push(plant);
  WsScript pnl;
  pnl.steps = RithmicGateway::accepted_login();
  pnl.steps.push_back(RithmicGateway::after_frames(3));  // the 400, then the log-out
  gateway.push(pnl);
  ASSERT_EQ(o.start(), ok("null"));
  ASSERT_TRUE(eventually([&] { return o.up(); }));
  // Connection 1 is the order plant and connection 2 the profit-and-loss plant, because the
  // gateway hands out the scripts in the order they were pushed.
  ASSERT_TRUE(gateway.server().wait_for_connections(2));
  // The two frames on the profit-and-loss connection are its log-in and the 400 subscription; the
  // 400 can only go out once the order plant has published the account.
  ASSERT_TRUE(eventually([&] { return gateway.templates_on(2).size() == 2; }));

  // A second start changes nothing, also without stored credentials it leaves the sessions alone.
  RithmicState& state = rithmic_state(o.fx.ctx);
  // Reads the running sessions' stop Notify under the same mutex the commands use, so comparing
  // pointers shows whether a start replaced the sessions.
  const auto notifier = [&] {
    std::lock_guard lock(state.order_stop.mu);
    return state.order_stop.signal ? state.order_stop.signal->stop.get() : nullptr;
  };
  Notify* const running = notifier();
  ASSERT_NE(running, nullptr);
  // With sessions running, start answers null and keeps the same Notify instead of spawning a
  // second pair.
  EXPECT_EQ(o.start(), ok("null"));
  EXPECT_EQ(notifier(), running);
  (void)o.fx.store->remove(kRithmicCredService, kRithmicCredUser);
  EXPECT_EQ(o.start(), error("connect Rithmic first"));
  EXPECT_EQ(notifier(), running);
  EXPECT_EQ(gateway.server().connections_accepted(), 2u);

  // Stop while up: both sessions log out, "down", an empty handle, no error line.
  const TaskHandle order_task = o.order_task();
  EXPECT_EQ(call(o.router, "rithmic_disconnect"), ok("null"));
  ASSERT_TRUE(eventually([&] { return order_task.finished(); }));
  // Not aborted means the session returned on its own once the stop was signalled.
  EXPECT_FALSE(order_task.aborted());
  // Exactly one "up" and one "down": the stop must not emit a second "down" or an error state.
  EXPECT_EQ(o.app.payloads("rithmic-orders"), (std::vector<std::string>{"\"up\"", "\"down\""}));
  EXPECT_FALSE(o.handle());
  ASSERT_TRUE(gateway.server().wait_for_ended(2));
  // Template 12 is the last frame on both connections, the log-out each session sends before it
  // ends.
  EXPECT_EQ(gateway.templates_on(1).back(), 12);
  EXPECT_EQ(gateway.templates_on(2).back(), 12);

  // A new log-in, then a new start: the plants see the new user.
  WsScript ticker;
  ticker.steps = RithmicGateway::accepted_login();
  gateway.push(ticker);
  gateway.push(plant);
  gateway.push(quiet_pnl_plant());
  EXPECT_EQ(o.run("rithmic_connect", R"({"user":"trader2","password":"second-secret","system":"Rithmic Test"})"),
            ok("null"));
  EXPECT_EQ(o.start(), ok("null"));
  ASSERT_TRUE(gateway.server().wait_for_connections(5));
  ASSERT_TRUE(eventually([&] { return gateway.templates_on(5).size() >= 2; }));
  // The new user reaches both plants; infra_type tells them apart, 2 on the order plant and 4 on
  // the profit-and-loss plant.
  EXPECT_EQ(rf::login_of(binary_frames(gateway, 4).front()).user, "trader2");
  EXPECT_EQ(rf::login_of(binary_frames(gateway, 4).front()).infra_type, 2);
  EXPECT_EQ(rf::login_of(binary_frames(gateway, 5).front()).user, "trader2");
  EXPECT_EQ(rf::login_of(binary_frames(gateway, 5).front()).infra_type, 4);

  const std::string text = logs.text();
  EXPECT_EQ(text.find("order session error"), std::string::npos) << text;
  EXPECT_EQ(text.find("pnl session error"), std::string::npos) << text;
  // Neither password may show up in the captured log.
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
  EXPECT_EQ(text.find("second-secret"), std::string::npos);
}

TEST(RithmicOrderLifecycle, ProfitAndLossCycles) {
  RithmicGateway gateway;
  Orders o(gateway);
  log::Capture logs;
  // The order plant's 200 ms pause keeps the account unpublished long enough to check that the
  // profit-and-loss session does not connect before it.
  WsScript plant;  // the order plant takes its time before it publishes the account
  plant.steps = RithmicGateway::accepted_login();
  plant.steps.push_back(RithmicGateway::after_frames(2));
  plant.steps.push_back(WsStep::sleep(milliseconds(200)));
  const std::vector<WsStep> rest = order_plant_up();
  plant.steps.insert(plant.steps.end(), rest.begin() + 3, rest.end());
  // Hanging keeps the order session up, so the account stays published for every profit-and-loss
  // cycle below.
  plant.steps.push_back(WsStep::hang());
  gateway.push(plant);
  // First profit-and-loss script: a valid position, one with no symbol and one with an empty
  // symbol (both dropped), a close frame, two more positions that still arrive after it, a ping
  // and then a drop.
  WsScript first;
  first.steps = RithmicGateway::accepted_login();
  first.steps.push_back(RithmicGateway::after_frames(2));
  first.steps.push_back(WsStep::binary(rf::position({"NQZ5", 2, 21500.5, "125.5"})));
  first.steps.push_back(WsStep::binary(rf::position({std::nullopt, 1, 1.0, "1"})));
  first.steps.push_back(WsStep::binary(rf::position({"", 1, 1.0, "1"})));
  first.steps.push_back(WsStep::close(1000, "bye"));
  // A position with no quantity, price or profit becomes zeros; the unparsable "abc" profit on
  // CLZ5 becomes 0.0, as the expected payloads show.
  first.steps.push_back(WsStep::binary(rf::position({"ESZ5", std::nullopt, std::nullopt, std::nullopt})));
  first.steps.push_back(WsStep::binary(rf::position({"CLZ5", -1, 70.25, "abc"})));
  first.steps.push_back(WsStep::ping("pnl"));
  first.steps.push_back(WsStep::wait_for(fakes::FrameKind::pong, 1));
  first.steps.push_back(WsStep::drop());
  gateway.push(first);
  // Code 13 on the log-in reply is the throttle that starts the long cool-down.
  WsScript denied;
  denied.steps = {RithmicGateway::after_frames(1), WsStep::binary(rf::login_reply({"13", "permission denied"}))};
  gateway.push(denied);
  WsScript last;
  last.steps = RithmicGateway::accepted_login();
  last.steps.push_back(RithmicGateway::after_frames(3));  // the 400, then the log-out
  gateway.push(last);

  ASSERT_EQ(o.start(), ok("null"));
  ASSERT_TRUE(gateway.server().wait_for_connections(1));
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(gateway.server().connections_accepted(), 1u);  // no account yet: the profit-and-loss plant waits
  // Wait for the first profit-and-loss connection to end before timing the pause to the next one.
  ASSERT_TRUE(gateway.server().wait_for_ended(1));  // the first profit-and-loss connection
  const auto ended_at = std::chrono::steady_clock::now();
  // Connection 3 is the refused log-in, reached only after the scaled retry pause.
  ASSERT_TRUE(gateway.server().wait_for_connections(3));
  EXPECT_GE(std::chrono::steady_clock::now() - ended_at, milliseconds(45));  // the 5 s pause, scaled
  const auto closed_at = std::chrono::steady_clock::now();
  // Connection 4 comes only after the cool-down that the refusal started.
  ASSERT_TRUE(gateway.server().wait_for_connections(4));
  EXPECT_GE(std::chrono::steady_clock::now() - closed_at, milliseconds(390));  // the cool-down after the refusal
  ASSERT_TRUE(eventually([&] { return gateway.templates_on(4).size() == 2; }));

  EXPECT_EQ(o.app.payloads("rithmic-position"),
            (std::vector<std::string>{R"({"symbol":"NQZ5","qty":2,"avg":21500.5,"pnl":125.5})",
                                      R"({"symbol":"ESZ5","qty":0,"avg":0.0,"pnl":0.0})",
                                      R"({"symbol":"CLZ5","qty":-1,"avg":70.25,"pnl":0.0})"}));
  // On the first profit-and-loss connection the client sent only the log-in and the 400 built from
  // the published account.
  const std::vector<std::string> frames = binary_frames(gateway, 2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(rf::request_text(frames[1]),
            R"(update_action: 1 account_id: "A1" fcm_id: "F1" ib_id: "I1" template_id: 400)");
  // Decoding and re-encoding the 400 must give the same bytes.
  EXPECT_TRUE(rf::same_bytes_reencoded(frames[1]));
  // The ping sent before the drop must have been answered with a pong carrying the same payload.
  bool ponged = false;
  for (const auto& f : gateway.server().frames_on(2)) {
    ponged = ponged || (f.kind == fakes::FrameKind::pong && f.payload == "pnl");
  }
  EXPECT_TRUE(ponged);
  std::string text = logs.text();
  EXPECT_NE(text.find("pnl session up on account A1"), std::string::npos) << text;
  EXPECT_NE(text.find("pnl session closed"), std::string::npos) << text;
  EXPECT_NE(text.find("pnl login throttled -- cooling down for 2 minutes"), std::string::npos) << text;
  EXPECT_EQ(text.find("pnl session error"), std::string::npos) << text;

  // Stop while streaming: a log-out and no log line.
  ASSERT_TRUE(eventually([&] {
    const std::string now = logs.text();
    return now.find("pnl session up on account A1", now.find("throttled")) != std::string::npos;
  }));
  // Everything logged from here on is read as the output of the stop.
  const std::size_t before_stop = logs.text().size();
  std::vector<TaskHandle> tasks = o.tasks();
  EXPECT_EQ(call(o.router, "rithmic_disconnect"), ok("null"));
  for (TaskHandle& t : tasks) {
    ASSERT_TRUE(eventually([&] { return t.finished(); }));
    EXPECT_FALSE(t.aborted());
  }
  // One log-out on connection 4, and only one.
  ASSERT_TRUE(eventually([&] { return count_of(gateway.templates_on(4), 12) == 1; }));
  const std::string after_stop = logs.text().substr(before_stop);
  EXPECT_EQ(after_stop.find("pnl"), std::string::npos) << after_stop;
  EXPECT_EQ(after_stop.find("order session error"), std::string::npos) << after_stop;
}

// Three scripted ends: a close frame then a drop, a plain drop, and a reset.
TEST(RithmicOrderLifecycle, ProfitAndLossStreamLostWithoutACloseFrameIsAnError) {
  // After a close frame the end of the stream closes the cycle; without one, the cycle ends with the client's text.
  RithmicGateway gateway;
  Orders o(gateway);
  // Publishing a handle directly gives the profit-and-loss session its account without running an
  // order session.
  o.publish(sample_handle());
  log::Capture logs;
  const std::vector<std::vector<WsStep>> ends = {
      {WsStep::close(1000, "bye"), WsStep::drop()}, {WsStep::drop()}, {WsStep::reset()}};
  for (const auto& end : ends) {
    WsScript script;
    script.steps = RithmicGateway::accepted_login();
    script.steps.push_back(RithmicGateway::after_frames(2));  // the 400
    script.steps.insert(script.steps.end(), end.begin(), end.end());
    gateway.push(script);
  }
  // Connections after the three scripted ones get the quiet plant, so the fourth cycle stays up
  // until the abort.
  gateway.set_default_script(quiet_pnl_plant());
  auto stop = std::make_shared<Notify>();
  TaskHandle task = spawn(rithmic_pnl_session(o.fx.ctx, {}, {"trader", "hunter2-secret", "Rithmic Test"}, stop));
  ASSERT_TRUE(gateway.server().wait_for_connections(4));
  ASSERT_TRUE(eventually([&] { return gateway.templates_on(4).size() >= 2; }));
  task.abort();
  ASSERT_TRUE(eventually([&] { return task.finished(); }));
  std::vector<std::string> ends_seen;
  // Only the end-of-cycle lines are kept, in order, one per scripted connection.
  for (const std::string& line : log_lines(logs, "rithmic")) {
    if (line.find("pnl session closed") != std::string::npos || line.find("pnl session error") != std::string::npos) {
      ends_seen.push_back(line);
    }
  }
  EXPECT_EQ(ends_seen, (std::vector<std::string>{
                           "INFO pnl session closed",
                           "WARN pnl session error: TLS stream cut short by the peer without a close frame",
                           "WARN pnl session error: connection reset by the peer"}));
}

// With only 3 account checks the wait for an account gives up quickly, and the session logs the
// error and tries again.
TEST(RithmicOrderLifecycle, ProfitAndLossWithoutAPublishedAccountRetries) {
  RithmicGateway gateway;
  Orders o(gateway);
  o.options([](RithmicOptions& opt) { opt.pnl_account_checks = 3; });
  log::Capture logs;
  auto stop = std::make_shared<Notify>();
  TaskHandle task = spawn(rithmic_pnl_session(o.fx.ctx, {}, {"trader", "hunter2-secret", "Rithmic Test"}, stop));
  const std::string line = "pnl session error: order session never published its account";
  // Seeing the same error line twice shows the session retried after the first failed wait.
  ASSERT_TRUE(eventually([&] {
    const std::string text = logs.text();
    const std::size_t first = text.find(line);
    return first != std::string::npos && text.find(line, first + 1) != std::string::npos;
  }));
  // No account means no connection is ever opened.
  EXPECT_EQ(gateway.server().connections_accepted(), 0u);
  task.abort();
  ASSERT_TRUE(eventually([&] { return task.finished(); }));
}

}  // namespace
}  // namespace dk
