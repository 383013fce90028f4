// The gateway link against the fake gateway: the log-in rule, the heartbeat period, the wait for a reply, the
// log-out, and gateways that must fail.
#include "rithmic_link/link.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support.hpp"

namespace dk {
namespace {

namespace rf = fakes::rithmic_frames;
using fakes::RithmicGateway;
using fakes::WsScript;
using fakes::WsStep;

// Logs in to the history plant with fixed test credentials and blocks until the result.
Result<RithmicLogin> login_to(const RithmicOptions& options) {
  return block_on(rithmic_login(options, "alice", "s3cret", "Rithmic Test", rithmic::Plant::history));
}

// Appended to every rejection message, as each rejection case below shows.
const char* kHint =
    ". If the credentials are right, sign in to Rithmic Test with R|Trader or R|Trader Pro once and accept any "
    "agreements it shows -- API logins fail until that is done.";

// A log-in is accepted only when the first code is exactly "0", and codes after it don't matter.
// No codes, "00" or " 0" all reject. The error lists codes and messages as quoted strings with
// quotes and backslashes escaped.
TEST(RithmicLink, LogInRuleAndRejectionText) {
  struct Case {
    std::vector<std::string> codes;
    std::vector<std::string> messages;
    const char* rejection;  // nullptr: accepted
  };
  const std::vector<Case> cases = {
      {{"0"}, {}, nullptr},
      {{"0", "x"}, {}, nullptr},
      {{}, {"m"}, "rithmic login rejected: rp_code=[] msg=[\"m\"]"},
      {{"00"}, {}, "rithmic login rejected: rp_code=[\"00\"] msg=[]"},
      {{" 0"}, {}, "rithmic login rejected: rp_code=[\" 0\"] msg=[]"},
      {{"13", "permission denied"},
       {"say \"hi\"", "a\\b"},
       "rithmic login rejected: rp_code=[\"13\", \"permission denied\"] msg=[\"say \\\"hi\\\"\", \"a\\\\b\"]"},
  };
  RithmicGateway gateway;
  const RithmicOptions options = test::scaled_options(gateway);
  std::size_t connection = 0;
  for (const auto& c : cases) {
    WsScript script;
    script.steps = {RithmicGateway::after_frames(1), WsStep::binary(rf::login_reply(c.codes, c.messages))};
    gateway.push(script);
    const Result<RithmicLogin> login = login_to(options);
    ++connection;
    if (c.rejection == nullptr) {
      ASSERT_TRUE(login) << login.error();
      EXPECT_EQ(login->heartbeat_interval, 60.0);
    } else {
      ASSERT_FALSE(login);
      EXPECT_EQ(login.error(), std::string(c.rejection) + kHint);
    }
  }
  // Only the first log-in frame is decoded. It must carry the user, password and system given,
  // plus fixed app name, app version, template version and infrastructure type.
  const auto frames = gateway.server().frames_on(1);
  ASSERT_FALSE(frames.empty());
  const rf::LoginSeen seen = rf::login_of(frames.front().payload);
  EXPECT_EQ(seen.user, "alice");
  EXPECT_EQ(seen.password, "s3cret");
  EXPECT_EQ(seen.system, "Rithmic Test");
  EXPECT_EQ(seen.app_name, "dravenkol");
  EXPECT_EQ(seen.app_version, "0.2.5");
  EXPECT_EQ(seen.template_version, "3.9");
  EXPECT_EQ(seen.infra_type, 3);
}

// With default options the period is half the interval: 60 gives 30 and 10 gives 5. It is floored
// at 5 s, which covers 4, negative and NaN intervals, and capped at 3600 s for infinity.
TEST(RithmicLink, HeartbeatPeriodsAtRealScale) {
  const RithmicOptions real;  // production values
  using std::chrono::seconds;
  EXPECT_EQ(rithmic_heartbeat_period(real, 60), seconds(30));
  EXPECT_EQ(rithmic_heartbeat_period(real, 30), seconds(15));
  EXPECT_EQ(rithmic_heartbeat_period(real, 10), seconds(5));
  EXPECT_EQ(rithmic_heartbeat_period(real, 4), seconds(5));
  EXPECT_EQ(rithmic_heartbeat_period(real, -1), seconds(5));
  EXPECT_EQ(rithmic_heartbeat_period(real, std::nan("")), seconds(5));
  EXPECT_EQ(rithmic_heartbeat_period(real, std::numeric_limits<double>::infinity()), seconds(3600));
}

// Before the log-in reply come a template-150 frame, a three-byte binary frame, a template-0
// frame, a ping and a text frame. The wait skips them all and answers the ping with a pong
// carrying the same payload. The interval 7.5 comes from the reply.
TEST(RithmicLink, WaitSkipsOtherFramesPongsPingsAndKeepsItsDeadline) {
  RithmicGateway gateway;
  WsScript script;
  script.steps = {RithmicGateway::after_frames(1),
                  WsStep::binary(rf::bare(150)),
                  WsStep::binary(std::string("\xff\xff\xff", 3)),
                  WsStep::binary(rf::bare(0)),
                  WsStep::ping("abc"),
                  WsStep::text("hello"),
                  WsStep::binary(rf::login_reply({"0"}, {}, 7.5))};
  gateway.push(script);
  const RithmicOptions options = test::scaled_options(gateway);
  const Result<RithmicLogin> login = login_to(options);
  ASSERT_TRUE(login) << login.error();
  EXPECT_EQ(login->heartbeat_interval, 7.5);
  ASSERT_TRUE(test::eventually([&] {
    for (const auto& f : gateway.server().frames_on(1)) {
      if (f.kind == fakes::FrameKind::pong && f.payload == "abc") return true;
    }
    return false;
  }));

  // Frames of other templates arriving all the time do not stretch the deadline.
  WsScript chatty;
  chatty.steps.push_back(RithmicGateway::after_frames(1));
  // Forty frames of template 151, 100 ms apart, last about 4 s. The log-in still times out under 3
  // s, so unrelated frames do not restart the wait.
  for (int i = 0; i < 40; ++i) {
    chatty.steps.push_back(WsStep::binary(rf::bare(151)));
    chatty.steps.push_back(WsStep::sleep(std::chrono::milliseconds(100)));
  }
  gateway.push(chatty);
  const auto started = std::chrono::steady_clock::now();
  const Result<RithmicLogin> late = login_to(options);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "timed out waiting for ResponseLogin");
  EXPECT_LT(took, std::chrono::milliseconds(3'000));
}

// A close frame and a dropped connection give different errors. The first script closes and the
// second drops, in the order they were pushed.
TEST(RithmicLink, EndsOfTheConnectionDuringTheLogIn) {
  RithmicGateway gateway;
  WsScript closing;
  closing.steps = {RithmicGateway::after_frames(1), WsStep::close(1000, "bye")};
  gateway.push(closing);
  WsScript dropping;
  dropping.steps = {RithmicGateway::after_frames(1), WsStep::drop()};
  gateway.push(dropping);
  const RithmicOptions options = test::scaled_options(gateway);
  Result<RithmicLogin> login = login_to(options);
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error(), "server closed the connection waiting for ResponseLogin");
  login = login_to(options);
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error(), "TLS stream cut short by the peer without a close frame");  // lost, not closed
}

// Log-out sends the template-12 request, then a close frame with no code at least 190 ms later.
// The frames seen are log-in, log-out and close.
TEST(RithmicLink, LogOutSendsTheRequestThenACloseTwoHundredMillisecondsLater) {
  RithmicGateway gateway;
  WsScript script;
  script.steps = RithmicGateway::accepted_login();
  gateway.push(script);
  const RithmicOptions options = test::scaled_options(gateway);
  Result<RithmicLogin> login = login_to(options);
  ASSERT_TRUE(login) << login.error();
  block_on(rithmic_encode_logout(options, login->socket));
  ASSERT_TRUE(gateway.server().wait_for_frames(3));
  const auto frames = gateway.server().frames_on(1);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(rf::template_of(frames[1].payload), 12);
  EXPECT_EQ(frames[2].kind, fakes::FrameKind::close);
  EXPECT_EQ(frames[2].close_code, 0);  // a close without code or reason
  EXPECT_GE(frames[2].at - frames[1].at, std::chrono::milliseconds(190));
}

// With the gateway built with stranger set, the log-in fails before the server records any frame.
TEST(RithmicLink, StrangerCaGatewayFails) {
  RithmicGateway gateway(/*stranger=*/true);
  WsScript script;
  script.steps = RithmicGateway::accepted_login();
  gateway.push(script);
  const Result<RithmicLogin> login = login_to(test::scaled_options(gateway));
  ASSERT_FALSE(login);
  EXPECT_EQ(gateway.server().frames().size(), 0u);
}

// The server never answers the upgrade, and with a 300 ms connect timeout the log-in fails well
// within 2 s. The last checks pin the default connect timeout (10 s), message cap (1 MiB) and
// gateway URL.
TEST(RithmicLink, BlackHoledGatewayFailsWithinTheConnectBound) {
  RithmicGateway gateway;
  WsScript script;
  script.silent_before_upgrade = true;
  gateway.push(script);
  RithmicOptions options = test::scaled_options(gateway);
  options.connect_timeout = std::chrono::milliseconds(300);
  const auto started = std::chrono::steady_clock::now();
  const Result<RithmicLogin> login = login_to(options);
  EXPECT_FALSE(login);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2'000));
  EXPECT_EQ(RithmicOptions{}.connect_timeout, std::chrono::seconds(10));
  EXPECT_EQ(RithmicOptions{}.max_message_bytes, 1u << 20);
  EXPECT_EQ(RithmicOptions{}.gateway_url, "wss://rituz00100.rithmic.com:443");
}

}  // namespace
}  // namespace dk
