// Front-month resolution: contract roots, the directory, one look-up for concurrent callers, borrowing from NQ.
#include "rithmic_link/front_month.hpp"

#include <gtest/gtest.h>

#include <future>

#include "core/log.hpp"
#include "support.hpp"

namespace dk {
namespace {

namespace rf = fakes::rithmic_frames;
using fakes::RithmicGateway;
using fakes::WsScript;
using fakes::WsStep;

// Fixed credentials passed to every resolve call.
const RithmicCreds kCreds{"trader", "pw-front", "Rithmic Test"};

// Blocks on the async resolver so each test reads a Result directly.
Result<std::string> resolve(Context& ctx, const std::string& symbol) {
  return block_on(rithmic_resolve_front_month(ctx, symbol, kCreds));
}

// Scripts a session that accepts the log-in, then sends each reply once the gateway has received
// one more frame. The log-in is frame 1, so the first reply waits for frame 2 and the next for
// frame 3.
WsScript answers(std::vector<std::string> replies) {
  WsScript script;
  script.steps = RithmicGateway::accepted_login();
  std::size_t n = 1;
  for (auto& reply : replies) {
    script.steps.push_back(RithmicGateway::after_frames(++n));
    script.steps.push_back(WsStep::binary(std::move(reply)));
  }
  return script;
}

// A symbol that is already a contract returns itself, with an exchange suffix stripped. "GC.c"
// finds the root GC in the directory. None of these calls opens a connection, and pass-through
// contracts are not added to the directory.
TEST(RithmicFrontMonth, ContractRootsAndDirectoryHitsStayOffTheNetwork) {
  RithmicGateway gateway;
  test::RithmicFixture fx(gateway);
  EXPECT_EQ(resolve(fx.ctx, "ESZ6").value(), "ESZ6");
  EXPECT_EQ(resolve(fx.ctx, "ESZ6.CME").value(), "ESZ6");
  rithmic_directory_insert(fx.ctx, "GC", "GCG7");
  EXPECT_EQ(resolve(fx.ctx, "GC.c").value(), "GCG7");
  EXPECT_EQ(gateway.server().connections_accepted(), 0u);
  EXPECT_FALSE(rithmic_directory_find(fx.ctx, "ESZ6"));
}

// Two threads resolve CL and CL.x at once. A script with a single reply serves both, and the
// gateway sees one connection carrying only the log-in (10), one request (113) and the log-out
// (12). The answer is then cached under the root CL.
TEST(RithmicFrontMonth, TwoConcurrentCallersShareOneLookUp) {
  RithmicGateway gateway;
  test::RithmicFixture fx(gateway);
  WsScript script = answers({rf::front_month("CLF7", "CL")});
  gateway.push(script);
  auto a = std::async(std::launch::async, [&] { return resolve(fx.ctx, "CL"); });
  auto b = std::async(std::launch::async, [&] { return resolve(fx.ctx, "CL.x"); });
  EXPECT_EQ(a.get().value(), "CLF7");
  EXPECT_EQ(b.get().value(), "CLF7");
  EXPECT_EQ(gateway.server().connections_accepted(), 1u);
  ASSERT_TRUE(gateway.server().wait_for_ended(1));
  EXPECT_EQ(gateway.templates_on(1), (std::vector<std::int32_t>{10, 113, 12}));
  EXPECT_EQ(rithmic_directory_find(fx.ctx, "CL"), "CLF7");
}

TEST(RithmicFrontMonth, BorrowingFromNqAndItsLimits) {
  struct Case {
    const char* name;
    std::string product;
    std::vector<std::string> replies;
    std::optional<std::string> contract;  // nothing: the first error stands
  };
  // A reply with neither symbol field set, carrying an error code and message. Every look-up meant
  // to fail uses it.
  const std::string no_data = rf::front_month(std::nullopt, std::nullopt, {"7", "no data"});
  // MNQ gets no data, then the NQ look-up answers NQH7, and MNQ takes its month H7 to become
  // MNQH7. That result is cached for MNQ, while NQ's own answer is not. NQ never falls back to
  // itself; in the RTY, YM and ZB cases the first error is returned.
  const std::vector<Case> cases = {
      {"borrows", "MNQ", {no_data, rf::front_month("NQH7", "NQ")}, "MNQH7"},
      {"NQ itself never borrows", "NQ", {no_data}, std::nullopt},
      {"nothing left of NQ's contract", "RTY", {no_data, rf::front_month("NQNQ", "NQ")}, std::nullopt},
      {"NQ fails too", "YM", {no_data, no_data}, std::nullopt},
      {"an empty trading symbol is no fall-back", "ZB", {rf::front_month("", "ZBH7")}, std::nullopt},
  };
  for (const auto& c : cases) {
    RithmicGateway gateway;
    test::RithmicFixture fx(gateway);
    gateway.push(answers(c.replies));
    // Collects log output for this case only, so the borrowing message can be checked.
    log::Capture logs;
    const Result<std::string> got = resolve(fx.ctx, c.product);
    if (c.contract) {
      ASSERT_TRUE(got) << c.name << ": " << got.error();
      EXPECT_EQ(*got, *c.contract) << c.name;
      EXPECT_EQ(rithmic_directory_find(fx.ctx, c.product), c.contract) << c.name;
      EXPECT_FALSE(rithmic_directory_find(fx.ctx, "NQ")) << c.name;
      EXPECT_NE(logs.text().find("front-month directory has no MNQ; borrowing H7 from NQ"), std::string::npos);
    } else {
      ASSERT_FALSE(got) << c.name;
      // Every failure quotes the error of the product's own look-up, not the NQ one.
      EXPECT_TRUE(got.error().starts_with("rithmic returned no front-month contract for " + c.product + ": rp="))
          << c.name << ": " << got.error();
      EXPECT_FALSE(rithmic_directory_find(fx.ctx, c.product)) << c.name;
    }
  }
}

// A rejected log-in sends no front-month request: only template 10 is seen, and the failure is not
// cached. The next resolve logs in again on a new script and gets ESZ6.
TEST(RithmicFrontMonth, RefusedLogInSendsNoRequestAndCachesNothing) {
  RithmicGateway gateway;
  test::RithmicFixture fx(gateway);
  WsScript refused;
  refused.steps = {RithmicGateway::after_frames(1), WsStep::binary(rf::login_reply({"1"}))};
  gateway.push(refused);
  const Result<std::string> got = resolve(fx.ctx, "ES");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("rithmic login rejected"));
  EXPECT_EQ(gateway.templates_on(1), (std::vector<std::int32_t>{10}));
  gateway.push(answers({rf::front_month("ESZ6", "ES")}));
  EXPECT_EQ(resolve(fx.ctx, "ES").value(), "ESZ6");
}

}  // namespace
}  // namespace dk
