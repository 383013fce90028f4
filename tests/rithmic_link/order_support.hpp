#pragma once
// What the order-plant tests share: the Rithmic fixture with the order times scaled and the heartbeat out of the
// way, the commands on a router, the script of an order plant that goes up, and helpers that read what the fake saw.
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rithmic_link/commands.hpp"
#include "rithmic_link/order_commands.hpp"
#include "rithmic_link/order_session.hpp"
#include "rithmic_link/state.hpp"
#include "support.hpp"
#include "support/answer.hpp"

namespace dk::test {

namespace rf = fakes::rithmic_frames;
using fakes::RithmicGateway;
using fakes::WsScript;
using fakes::WsStep;

// Order times scaled down; a gateway heartbeat interval of 60 s lasts 30 s here, so heartbeats stay out of the
// frame counts unless a test asks for them.
inline RithmicOptions order_options(const fakes::RithmicGateway& gateway) {
  RithmicOptions o = scaled_options(gateway);
  o.heartbeat_second = std::chrono::milliseconds(1'000);
  o.heartbeat_floor = std::chrono::milliseconds(5'000);
  o.order_setup_wait = std::chrono::milliseconds(300);
  o.order_reply_wait = std::chrono::milliseconds(300);
  o.order_confirm_wait = std::chrono::milliseconds(1'500);
  o.pnl_retry = std::chrono::milliseconds(50);
  o.pnl_account_pause = std::chrono::milliseconds(50);  // 100 checks: 5 s for a slow order plant under ASan
  o.throttled_wait = std::chrono::milliseconds(400);
  return o;
}

// The order plant of one connection up to "up": log-in, login info, account list, trade routes; the client has sent
// five frames (10, 300, 302, 310, 308) by the end.
inline std::vector<WsStep> order_plant_up(const std::string& account = "A1", const std::string& route = "R1") {
  std::vector<WsStep> steps = RithmicGateway::accepted_login();
  steps.push_back(RithmicGateway::after_frames(2));
  steps.push_back(WsStep::binary(rf::login_info("F1", "I1")));
  steps.push_back(RithmicGateway::after_frames(3));
  steps.push_back(WsStep::binary(rf::account(account)));
  steps.push_back(RithmicGateway::after_frames(4));
  steps.push_back(WsStep::binary(rf::trade_route("CME", route)));
  steps.push_back(WsStep::binary(rf::routes_end()));
  steps.push_back(RithmicGateway::after_frames(5));
  return steps;
}

// A profit-and-loss plant that logs in and then stays quiet.
inline WsScript quiet_pnl_plant() {
  WsScript script;
  script.steps = RithmicGateway::accepted_login();
  script.steps.push_back(RithmicGateway::after_frames(2));
  script.steps.push_back(WsStep::hang());
  return script;
}

inline std::vector<std::string> binary_frames(const fakes::RithmicGateway& gateway, std::size_t connection) {
  std::vector<std::string> out;
  for (const auto& f : const_cast<fakes::RithmicGateway&>(gateway).server().frames_on(connection)) {
    if (f.kind == fakes::FrameKind::binary) out.push_back(f.payload);
  }
  return out;
}

struct Orders {
  explicit Orders(RithmicGateway& gateway) : fx(gateway) {
    set_rithmic_options(fx.ctx, order_options(gateway));
    register_rithmic_commands(router, fx.ctx);
    register_rithmic_order_commands(router, fx.ctx);
    fx.store_creds({"trader", "hunter2-secret", "Rithmic Test"});
  }
  ~Orders() {
    std::vector<TaskHandle> running = tasks();
    RithmicState& state = rithmic_state(fx.ctx);
    rithmic_stop_session(fx.ctx, state.order_stop);
    rithmic_stop_session(fx.ctx, state.pnl_stop);
    for (TaskHandle& task : running) {
      (void)test::eventually([&] { return task.finished(); });
    }
  }
  void options(const std::function<void(RithmicOptions&)>& change) {
    RithmicOptions o = rithmic_options(fx.ctx);
    change(o);
    set_rithmic_options(fx.ctx, o);
  }
  Answer start() { return call(router, "rithmic_orders_start", "{}", &app); }
  Answer run(const std::string& name, const std::string& args) {
    return call_and_wait(router, name, args, &app, std::chrono::seconds(20));
  }
  // The command answered on another thread, for commands that wait on each other.
  std::future<Answer> run_async(const std::string& name, const std::string& args) {
    return std::async(std::launch::async, [this, name, args] { return run(name, args); });
  }
  std::optional<RithmicOrderHandle> handle() {
    RithmicState& state = rithmic_state(fx.ctx);
    std::lock_guard lock(state.order_handle_mu);
    return state.order_handle;
  }
  void publish(std::optional<RithmicOrderHandle> handle) {
    RithmicState& state = rithmic_state(fx.ctx);
    std::lock_guard lock(state.order_handle_mu);
    state.order_handle = std::move(handle);
  }
  std::vector<TaskHandle> tasks() {
    std::vector<TaskHandle> out;
    RithmicState& state = rithmic_state(fx.ctx);
    for (RithmicStopSlot* slot : {&state.order_stop, &state.pnl_stop}) {
      std::lock_guard lock(slot->mu);
      if (slot->signal) out.push_back(slot->signal->task);
    }
    return out;
  }
  TaskHandle order_task() {
    RithmicState& state = rithmic_state(fx.ctx);
    std::lock_guard lock(state.order_stop.mu);
    return state.order_stop.signal ? state.order_stop.signal->task : TaskHandle{};
  }
  bool up() { return app.payloads("rithmic-orders") == std::vector<std::string>{"\"up\""}; }

  RithmicFixture fx;
  CommandRouter router;
  RecordingApp app;
};

inline RithmicOrderHandle sample_handle(bool with_route = true) {
  RithmicOrderHandle h{"F1", "I1", "A1", {}};
  if (with_route) h.routes["CME"] = "R1";
  return h;
}

}  // namespace dk::test
