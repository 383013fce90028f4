// The routes' Rithmic steps with the real history session against the loopback gateway: bars of a replay answer
// the chart, and a gateway that goes silent after the upgrade fails the step at the route's limit.
#include <gtest/gtest.h>

#include "rithmic_link/account.hpp"
#include "rithmic_link/history.hpp"
#include "rithmic_link/support.hpp"
#include "support.hpp"

namespace dk {
namespace {

namespace rf = fakes::rithmic_frames;
using fakes::RithmicGateway;
using fakes::WsScript;
using fakes::WsStep;
using test::ok;
using test::some_bars;
using namespace std::chrono_literals;

// Runs the routes' Rithmic steps through the real history entries against the loopback gateway
// fake, not the fixture's scripted failures. The constructor points the Rithmic options at the
// gateway, puts both real Rithmic entries back in the source table and stores credentials for
// "trader". Each test then queues WebSocket scripts on the gateway before it sends a command. In
// the replay test the gateway accepts the login, waits for two frames, then sends two bars newest
// first. The answer lists them in ascending time, and the scripted Databento source is never
// asked. In the silent test the route's 300 ms limit must cut the step off well before the 60 s
// login wait.
struct RithmicRouteTest : test::HistoryFixture {
  RithmicRouteTest() {
    set_rithmic_options(ctx, test::scaled_options(gateway));
    sources.rithmic_history = &dk::rithmic_history;
    sources.rithmic_history_bars = &dk::rithmic_history_bars;
    set_history_sources(ctx, sources);
    store_rithmic("trader");
  }
  RithmicGateway gateway;
  log::Capture capture;
};

TEST_F(RithmicRouteTest, ReplayBarsAnswerTheChart) {
  WsScript session;
  session.steps = RithmicGateway::accepted_login();
  session.steps.push_back(RithmicGateway::after_frames(2));
  for (int marker : {1'797'500'060, 1'797'500'000}) session.steps.push_back(WsStep::binary(rf::bar({.marker = marker})));
  gateway.push(std::move(session));
  script("databento", test::bars_of(some_bars(9)));
  EXPECT_EQ(call("load_history", R"({"symbol":"ESZ6","days":1})"),
            ok(R"([{"time":1797500000,"open":1.0,"high":2.0,"low":0.5,"close":1.5,"volume":10.0},)"
               R"({"time":1797500060,"open":1.0,"high":2.0,"low":0.5,"close":1.5,"volume":10.0}])"));
  EXPECT_TRUE(calls().empty());
}

TEST_F(RithmicRouteTest, AGatewaySilentAfterTheUpgradeIsCutOffAtTheLimit) {
  RithmicOptions slow = test::scaled_options(gateway);
  slow.login_wait = 60s;
  set_rithmic_options(ctx, slow);
  route_options.rithmic_limit = 300ms;
  set_history_options(ctx, route_options);
  WsScript silent;
  silent.steps = {WsStep::hang()};
  gateway.push(silent);
  gateway.push(silent);
  script("databento_daily", test::bars_of(some_bars(1)));
  const auto began = std::chrono::steady_clock::now();
  EXPECT_TRUE(call("load_daily", R"({"symbol":"ESZ6"})").ok);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 30s);
  EXPECT_EQ(test::lines_of(capture, "rithmic").back(),
            "WARN load_daily ESZ6: rithmic failed (rithmic history timed out), falling back");
}

}  // namespace
}  // namespace dk
