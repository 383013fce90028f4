// The account commands through the command interface, against the fake gateway and an in-memory credential store.
#include "rithmic_link/account.hpp"

#include <gtest/gtest.h>

#include "core/log.hpp"
#include "rithmic_link/commands.hpp"
#include "support.hpp"
#include "support/answer.hpp"

namespace dk {
namespace {

namespace rf = fakes::rithmic_frames;
using fakes::RithmicGateway;
using fakes::WsScript;
using fakes::WsStep;

// The fixture registers the rithmic commands on its own router against the fixture's context. call
// runs one command, waits for its answer, and records app events in app.
struct Commands {
  explicit Commands(RithmicGateway& gateway) : fx(gateway) { register_rithmic_commands(router, fx.ctx); }
  test::Answer call(const std::string& name, std::string_view args = "{}") {
    return test::call_and_wait(router, name, args, &app);
  }
  test::RithmicFixture fx;
  CommandRouter router;
  test::RecordingApp app;
};

// Each line gives a command's name, whether it answers at once or later, and its arguments. Any
// change to that surface fails this test.
TEST(RithmicCommandTable, IsPinned) {
  test::TestEnv env;
  Context ctx{env.lookup()};
  CommandRouter router;
  register_rithmic_commands(router, ctx);
  EXPECT_EQ(router.table(), (std::vector<std::string>{
                                "rithmic_connect | async | user: string; password: string; system: string",
                                "rithmic_connected | sync | -",
                                "rithmic_disconnect | sync | -",
                                "rithmic_start | sync | (app); symbol: string",
                                "rithmic_stop | sync | -",
                                "rithmic_systems | async | -",
                            }));
}

TEST(RithmicSystems, NamesAndFailureTexts) {
  RithmicGateway gateway;
  Commands c(gateway);
  WsScript ok;
  // The fake server waits for one client frame, sends an unrelated template 13, then sends the
  // system-info reply. The stray frame is passed over, and the answer lists the system names in
  // order.
  ok.steps = {RithmicGateway::after_frames(1), WsStep::binary(rf::bare(13)),
              WsStep::binary(rf::system_info({}, {"Rithmic Test", "Rithmic 01"}))};
  gateway.push(ok);
  EXPECT_EQ(c.call("rithmic_systems"), test::ok(R"(["Rithmic Test","Rithmic 01"])"));
  // frames_on takes a connection number, and the first frame the client sent on connection 1 has
  // template 16.
  EXPECT_EQ(rf::template_of(gateway.server().frames_on(1).at(0).payload), 16);

  WsScript silent;
  silent.steps = {RithmicGateway::after_frames(1), WsStep::binary(rf::bare(19)), WsStep::binary(rf::bare(75)),
                  WsStep::hang()};
  gateway.push(silent);
  // On a timeout, the error lists the templates that did arrive, in order.
  EXPECT_EQ(c.call("rithmic_systems"),
            test::error("timed out waiting for ResponseRithmicSystemInfo (saw [19, 75])"));

  WsScript closing;
  closing.steps = {RithmicGateway::after_frames(1), WsStep::close(1000, "")};
  gateway.push(closing);
  EXPECT_EQ(c.call("rithmic_systems"), test::error("server closed the connection (saw [])"));

  WsScript dropping;
  dropping.steps = {RithmicGateway::after_frames(1), WsStep::binary(rf::bare(19)), WsStep::drop()};
  gateway.push(dropping);
  EXPECT_EQ(c.call("rithmic_systems"), test::error("TLS stream cut short by the peer without a close frame"));

  WsScript rejected;
  rejected.steps = {RithmicGateway::after_frames(1), WsStep::binary(rf::system_info({"3", "bad", "x"}, {"a"}))};
  gateway.push(rejected);
  // The rejection text joins every reply code with spaces.
  EXPECT_EQ(c.call("rithmic_systems"), test::error("rithmic rejected the system-info request: 3 bad x"));
}

TEST(RithmicConnect, RejectedKeepsTheEarlierEntryAcceptedStoresItAsTyped) {
  RithmicGateway gateway;
  Commands c(gateway);
  c.fx.store_creds({"old", "oldpw", "Old"});
  log::Capture logs;

  WsScript rejected;
  rejected.steps = {RithmicGateway::after_frames(1), WsStep::binary(rf::login_reply({"1"}, {"bad"}))};
  gateway.push(rejected);
  // A rejected log-in reports its codes and message and leaves the stored entry untouched, so the
  // user is still "old".
  const test::Answer no = c.call("rithmic_connect", R"({"user":"u","password":"pw-one","system":"S"})");
  EXPECT_FALSE(no.ok);
  EXPECT_TRUE(no.text.starts_with("rithmic login rejected: rp_code=[\"1\"] msg=[\"bad\"]")) << no.text;
  EXPECT_EQ(rithmic_load_creds(c.fx.ctx)->user, "old");

  // A missing interval is logged as 60s and 7.5 is logged as given. Each pass queues a fresh
  // accepted log-in script.
  for (const auto& [interval, shown] : std::vector<std::pair<std::optional<double>, std::string>>{
           {std::nullopt, "heartbeat=60s"}, {7.5, "heartbeat=7.5s"}}) {
    WsScript accepted;
    accepted.steps = RithmicGateway::accepted_login(interval);
    gateway.push(accepted);
    EXPECT_EQ(c.call("rithmic_connect", R"({"user":" bob ","password":"pw-two","system":"Rithmic Test"})"),
              test::ok("null"));
    EXPECT_NE(logs.text().find("connected: system=Rithmic Test " + shown), std::string::npos) << logs.text();
  }
  const auto creds = rithmic_load_creds(c.fx.ctx);
  ASSERT_TRUE(creds);
  // The stored user keeps the spaces it was typed with.
  EXPECT_EQ(creds->user, " bob ");
  EXPECT_EQ(creds->password, "pw-two");
  EXPECT_EQ(creds->system, "Rithmic Test");
  // The test log-in ends with a bare close, no log-out, and starts nothing.
  EXPECT_TRUE(gateway.server().wait_for_ended(3));
  // On connection 2 the client sends exactly two frames, and the last one is a close.
  const auto frames = gateway.server().frames_on(2);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].kind, fakes::FrameKind::close);
  EXPECT_TRUE(c.app.events().empty());
  // Both passwords begin with "pw-", so this checks that neither one reached the log.
  EXPECT_EQ(logs.text().find("pw-"), std::string::npos);
}

// The entry is refused when nothing is stored, when the user is empty, and when the stored JSON
// lacks a system. Only a full entry with a user reads as connected.
TEST(RithmicConnected, NeedsAWellFormedEntryWithAUser) {
  RithmicGateway gateway;
  Commands c(gateway);
  EXPECT_EQ(c.call("rithmic_connected"), test::ok("false"));
  c.fx.store_creds({"", "pw", "S"});
  EXPECT_EQ(c.call("rithmic_connected"), test::ok("false"));
  (void)c.fx.store->write(kRithmicCredService, kRithmicCredUser, R"({"user":"u","password":"p"})");
  EXPECT_EQ(c.call("rithmic_connected"), test::ok("false"));
  c.fx.store_creds({"u", "pw", "S"});
  EXPECT_EQ(c.call("rithmic_connected"), test::ok("true"));
  EXPECT_TRUE(rithmic_is_configured(c.fx.ctx));
}

TEST(RithmicDisconnect, EmptiesEverySlotAndForgetsTheLogIn) {
  RithmicGateway gateway;
  Commands c(gateway);
  // Stop and disconnect both succeed when nothing is running and nothing is stored.
  EXPECT_EQ(c.call("rithmic_stop"), test::ok("null"));
  EXPECT_EQ(c.call("rithmic_disconnect"), test::ok("null"));  // nothing running, nothing stored

  c.fx.store_creds({"u", "pw", "S"});
  RithmicState& state = rithmic_state(c.fx.ctx);
  // Every stop slot is filled so the test can check that disconnect clears each one.
  for (RithmicStopSlot* slot : {&state.ticker_stop, &state.order_stop, &state.pnl_stop}) {
    slot->signal = RithmicStopSignal{{}, std::make_shared<Notify>()};
  }
  state.order_request = ChannelEnds<RithmicOrderRequest>::make(kUnboundedChannel).sender;
  state.order_handle = RithmicOrderHandle{"f", "i", "a", {}};
  state.front_month_directory["ES"] = "ESZ6";
  log::Capture logs;
  EXPECT_EQ(c.call("rithmic_disconnect"), test::ok("null"));
  EXPECT_FALSE(state.ticker_stop.signal || state.order_stop.signal || state.pnl_stop.signal);
  EXPECT_FALSE(state.order_request);
  EXPECT_FALSE(state.order_handle);
  // The front-month directory survives the disconnect, while the stored log-in is forgotten.
  EXPECT_EQ(state.front_month_directory.at("ES"), "ESZ6");
  EXPECT_EQ(c.call("rithmic_connected"), test::ok("false"));
  EXPECT_NE(logs.text().find("disconnected"), std::string::npos);
}

}  // namespace
}  // namespace dk
