// History replays against the fake gateway: the bars, the window, the shared socket and its retries, and bars of
// an earlier replay that must not land in this one.
#include "rithmic_link/history.hpp"

#include <gtest/gtest.h>

#include <future>

#include "core/log.hpp"
#include "rithmic_link/account.hpp"
#include "support.hpp"

namespace dk {
namespace {

namespace rf = fakes::rithmic_frames;
using fakes::RithmicGateway;
using fakes::WsScript;
using fakes::WsStep;
using std::chrono::milliseconds;

// Fixed wall clock in Unix seconds, injected so replay windows can be checked exactly; every
// request's finish equals it.
constexpr std::int64_t kNow = 1'800'000'000;
const RithmicCreds kCreds{"trader", "pw-history", "Rithmic Test"};

// Fixture that scales the gateway options, pins the wall clock and stores kCreds before any
// replay. bars() blocks on one replay for a symbol and minute window, and daily switches the bar
// type.
struct History {
  explicit History(RithmicGateway& gateway) : fx(gateway) {
    RithmicOptions o = test::scaled_options(gateway);
    o.wall_clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); };
    set_rithmic_options(fx.ctx, o);
    // rithmic_history refuses to send without stored credentials (see
    // WithoutAStoredLogInNothingIsSent).
    fx.store_creds(kCreds);
  }
  Result<std::vector<Candle>> bars(const std::string& symbol, std::int64_t minutes, bool daily = false) {
    return block_on(rithmic_history_bars(fx.ctx, symbol, minutes, daily, kCreds));
  }
  test::RithmicFixture fx;
};

std::vector<std::int64_t> times_of(const std::vector<Candle>& bars) {
  std::vector<std::int64_t> out;
  for (const auto& b : bars) out.push_back(b.time);
  return out;
}

// Waits until the gateway has received the given number of frames, then sends one bar frame per
// spec.
std::vector<fakes::WsStep> replay_answer(std::size_t frame, std::vector<rf::BarSpec> bars) {
  std::vector<fakes::WsStep> steps = {RithmicGateway::after_frames(frame)};
  for (const auto& bar : bars) steps.push_back(WsStep::binary(rf::bar(bar)));
  return steps;
}

// An accepted log-in, then one replay answer per inner list, each released after one more received
// frame (2, 3, ...). The nth replay request on a socket gets the nth list, and an empty list sends
// no bars.
WsScript session(std::vector<std::vector<rf::BarSpec>> replays) {
  WsScript script;
  script.steps = RithmicGateway::accepted_login();
  std::size_t frame = 1;
  for (auto& replay : replays) {
    for (auto& step : replay_answer(++frame, std::move(replay))) script.steps.push_back(std::move(step));
  }
  return script;
}

// Bars arrive as 300, 100, 200, a second 100 with close 9, one without an open, and one without a
// volume. The result is ascending with one bar per time, and the later duplicate wins (close 9).
// The bar without an open is dropped, and the bar without a volume keeps volume 0. The default
// volume is 10.
TEST(RithmicHistory, BarsComeBackAscendingDeduplicatedAndComplete) {
  RithmicGateway gateway;
  History h(gateway);
  rf::BarSpec dup{.marker = 100};
  dup.close = 9;
  rf::BarSpec incomplete{.marker = 400};
  incomplete.open = std::nullopt;
  rf::BarSpec no_volume{.marker = 500};
  no_volume.volume = std::nullopt;
  gateway.push(session({{{.marker = 300}, {.marker = 100}, {.marker = 200}, dup, incomplete, no_volume}}));
  const auto bars = h.bars("ESZ6", 30);
  ASSERT_TRUE(bars) << bars.error();
  EXPECT_EQ(times_of(*bars), (std::vector<std::int64_t>{100, 200, 300, 500}));
  EXPECT_EQ(bars->front().close, 9);
  EXPECT_EQ(bars->back().volume, 0);
  EXPECT_EQ((*bars)[1].volume, 10);
}

// The minute window is clamped: 0 becomes one minute (60 s), 1440 gives 86,400 s, and 200,000 is
// capped at 129,600 minutes (7,776,000 s). A daily request of 1,051,200 minutes gets the same cap
// and bar type 3 instead of 2.
TEST(RithmicHistory, WindowFieldsFollowTheClampWithAnInjectedClock) {
  struct Case {
    std::int64_t minutes;
    bool daily;
    std::int32_t type;
    std::int64_t span_seconds;
  };
  const std::vector<Case> cases = {
      {0, false, 2, 60},
      {1440, false, 2, 86'400},
      {200'000, false, 2, 129'600 * 60},
      {1'051'200, true, 3, 129'600 * 60},
  };
  RithmicGateway gateway;
  History h(gateway);
  // Four empty replays on one session; each case sends one request on that same socket.
  gateway.push(session({{}, {}, {}, {}}));
  log::Capture logs;
  for (const auto& c : cases) ASSERT_TRUE(h.bars("ESZ6", c.minutes, c.daily));
  const auto frames = gateway.server().frames_on(1);
  ASSERT_EQ(frames.size(), 5u);  // one log-in across the replays
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // frames[0] is the log-in, so the request for case i is frames[i + 1].
    const rf::ReplaySeen seen = rf::replay_of(frames[i + 1].payload);
    EXPECT_EQ(seen.symbol, "ESZ6");
    EXPECT_EQ(seen.type, cases[i].type);
    EXPECT_EQ(seen.finish, kNow);
    EXPECT_EQ(seen.start, kNow - cases[i].span_seconds) << cases[i].minutes;
  }
  // The log reports the requested window (200000m), not the clamped one. The password in kCreds
  // must never reach the log.
  EXPECT_NE(logs.text().find("history ESZ6 -> ESZ6: 0 bars (200000m window)"), std::string::npos) << logs.text();
  EXPECT_EQ(logs.text().find("pw-history"), std::string::npos);
}

// A bar naming another contract, or a bar of another type, is dropped. Bars that match, or that
// come from a default spec (marker 400), are kept.
TEST(RithmicHistory, BarsOfAnotherContractOrBarTypeAreNotThisChartsBars) {
  RithmicGateway gateway;
  History h(gateway);
  rf::BarSpec other_contract{.marker = 100};
  other_contract.symbol = "NQH7";
  rf::BarSpec other_type{.marker = 200};
  other_type.type = 3;
  rf::BarSpec own{.marker = 300};
  own.symbol = "ESZ6";
  own.type = 2;
  gateway.push(session({{other_contract, other_type, own, {.marker = 400}}}));
  const auto bars = h.bars("ESZ6", 30);
  ASSERT_TRUE(bars) << bars.error();
  EXPECT_EQ(times_of(*bars), (std::vector<std::int64_t>{300, 400}));
}

// The first session answers one replay, then resets the connection after 200 ms. The next call
// must log in on a second connection and read that session's bar 200.
TEST(RithmicHistory, FreshLogInAfterAFailedSend) {
  RithmicGateway gateway;
  History h(gateway);
  WsScript first = session({{{.marker = 100}}});
  first.steps.push_back(WsStep::sleep(milliseconds(200)));
  first.steps.push_back(WsStep::reset());
  gateway.push(first);
  gateway.push(session({{{.marker = 200}}}));
  ASSERT_EQ(times_of(h.bars("ESZ6", 30).value()), (std::vector<std::int64_t>{100}));
  ASSERT_TRUE(gateway.server().wait_for_ended(1));
  // Gives the client time to see the first connection end before the second replay.
  std::this_thread::sleep_for(milliseconds(100));
  const auto second = h.bars("ESZ6", 30);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(times_of(*second), (std::vector<std::int64_t>{200}));
  EXPECT_EQ(gateway.server().connections_accepted(), 2u);
}

// Bar 100, then an empty replay right away: so soon after use, the empty answer stands and no new
// connection is made. After sleeping past the scaled idle limit, the next empty answer triggers
// one retry on a fresh log-in, which gets 200. The stale socket's last frame is the log-out (12).
TEST(RithmicHistory, EmptyOnALongIdleSocketRetriesOnAFreshLogIn) {
  RithmicGateway gateway;
  History h(gateway);
  gateway.push(session({{{.marker = 100}}, {}, {}}));
  gateway.push(session({{{.marker = 200}}}));
  ASSERT_TRUE(h.bars("ESZ6", 30));
  // Used moments ago: an empty answer is the answer.
  EXPECT_TRUE(h.bars("ESZ6", 30).value().empty());
  EXPECT_EQ(gateway.server().connections_accepted(), 1u);
  std::this_thread::sleep_for(milliseconds(1'000));  // past the idle limit (90 s, scaled)
  log::Capture logs;
  const auto retried = h.bars("ESZ6", 30);
  ASSERT_TRUE(retried) << retried.error();
  EXPECT_EQ(times_of(*retried), (std::vector<std::int64_t>{200}));
  EXPECT_EQ(gateway.server().connections_accepted(), 2u);
  EXPECT_NE(logs.text().find("history ESZ6: empty on a long-idle socket -- retrying on a fresh login"),
            std::string::npos);
  const auto ids = gateway.templates_on(1);
  EXPECT_EQ(ids.back(), 12);  // the stale socket was logged out
}

TEST(RithmicHistory, ASocketTheGatewayEndedWhileIdleIsReplacedByAFreshLogIn) {
  // The gateway ends the history connection a moment after a replay, with or without a close frame. The next replay,
  // well within the idle limit, finds the stream over before any frame: it logs in afresh and asks again.
  const std::vector<std::pair<const char*, std::vector<WsStep>>> ends = {
      {"dropped", {WsStep::drop()}},
      {"closed", {WsStep::close(1000, "idle"), WsStep::drop()}},
      {"closed_and_left_open", {WsStep::close(1000, "idle"), WsStep::hang()}},
  };
  for (const auto& [name, end] : ends) {
    RithmicGateway gateway;
    History h(gateway);
    WsScript first = session({{{.marker = 100}}});
    first.steps.push_back(WsStep::sleep(milliseconds(400)));  // past the replay's quiet gap
    first.steps.insert(first.steps.end(), end.begin(), end.end());
    gateway.push(first);
    gateway.push(session({{{.marker = 200}}}));
    ASSERT_EQ(times_of(h.bars("ESZ6", 30).value()), (std::vector<std::int64_t>{100})) << name;
    std::this_thread::sleep_for(milliseconds(500));  // the gateway has ended it by now
    log::Capture logs;
    const auto second = h.bars("ESZ6", 30);
    ASSERT_TRUE(second) << name << ": " << second.error();
    EXPECT_EQ(times_of(*second), (std::vector<std::int64_t>{200})) << name;
    EXPECT_EQ(gateway.server().connections_accepted(), 2u) << name;
    EXPECT_NE(logs.text().find("history ESZ6: the history connection had ended -- retrying on a fresh login"),
              std::string::npos)
        << name << ": " << logs.text();
  }
}

// Two concurrent calls share one socket: the log-in plus two requests, and the second request
// waits until reading of the first replay has gone quiet. rithmic_disconnect_all then logs out
// (last template 12). After the credentials are stored again, the next call logs in on a second
// connection.
TEST(RithmicHistory, ReplaysRunOneAtATimeAndADisconnectForcesAFreshLogIn) {
  RithmicGateway gateway;
  History h(gateway);
  gateway.push(session({{{.marker = 100}}, {{.marker = 200}}}));
  gateway.push(session({{{.marker = 300}}}));
  auto a = std::async(std::launch::async, [&] { return h.bars("ESZ6", 30); });
  auto b = std::async(std::launch::async, [&] { return h.bars("ESZ6", 60); });
  ASSERT_TRUE(a.get());
  ASSERT_TRUE(b.get());
  const auto frames = gateway.server().frames_on(1);
  ASSERT_EQ(frames.size(), 3u);
  // The second request went out only after the first replay's reading had gone quiet.
  EXPECT_GE(frames[2].at - frames[1].at, milliseconds(140));

  rithmic_disconnect_all(h.fx.ctx);
  ASSERT_TRUE(test::eventually([&] {
    const auto ids = gateway.templates_on(1);
    return !ids.empty() && ids.back() == 12;
  }));
  h.fx.store_creds(kCreds);
  const auto after = h.bars("ESZ6", 30);
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(times_of(*after), (std::vector<std::int64_t>{300}));
  EXPECT_EQ(gateway.server().connections_accepted(), 2u);
}

// With the stored credentials removed, rithmic_history fails with "connect Rithmic first" before
// any connection is made.
TEST(RithmicHistory, WithoutAStoredLogInNothingIsSent) {
  RithmicGateway gateway;
  History h(gateway);
  (void)h.fx.store->remove(kRithmicCredService, kRithmicCredUser);
  const auto bars = block_on(rithmic_history(h.fx.ctx, "ES", std::nullopt));
  ASSERT_FALSE(bars);
  EXPECT_EQ(bars.error(), "connect Rithmic first");
  EXPECT_EQ(gateway.server().connections_accepted(), 0u);
}

}  // namespace
}  // namespace dk
