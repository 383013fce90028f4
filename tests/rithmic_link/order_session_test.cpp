// The order session against the fake order plant: the set-up in all its forms, the replies that settle a request,
// the one-at-a-time rule, the drain and the withdrawal of requests that were never sent, the notifications, and the
// back-off and cool-down.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "core/log.hpp"
#include "order_support.hpp"
#include "runtime/runtime.hpp"
#include "support/log_lines.hpp"

namespace dk {
namespace {

using namespace test;
using std::chrono::milliseconds;

// One set-up scenario: the plant's answers after the log-in and the handle, frames and 302 text
// the client is expected to produce.
struct SetupCase {
  const char* name;
  std::vector<WsStep> after_login;  // the plant's answers once the client has logged in
  // nullopt means the set-up must fail for want of an account.
  std::optional<RithmicOrderHandle> handle;
  std::vector<std::int32_t> templates;  // the client's frames on the connection once it is up (or gave up)
  std::string account_list_text;        // the 302 as the fake reads it
  bool waits_for_setup = false;         // went up only when the set-up time was over
};

TEST(RithmicOrderSession, SetUpTable) {
  // Waits for the client's second frame, answers with the login info carrying the given fcm and ib
  // ids, then waits for the third frame before the account replies go out.
  const auto login_info = [](std::optional<std::string> fcm, std::optional<std::string> ib) {
    return std::vector<WsStep>{RithmicGateway::after_frames(2), WsStep::binary(rf::login_info(fcm, ib)),
                               RithmicGateway::after_frames(3)};
  };
  const auto join = [](std::vector<WsStep> a, const std::vector<WsStep>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::string list_f1 = R"(fcm_id: "F1" ib_id: "I1" user_type: 3 template_id: 302)";
  // The client's frames when set-up succeeds, as the cases check them: log-in 10, then 300, 302,
  // 310 and 308.
  const std::vector<std::int32_t> up_frames{10, 300, 302, 310, 308};
  // The cases cover ids missing from the login info, empty and later accounts, route filtering, a
  // missing end-of-routes reply, and no account at all.
  const std::vector<SetupCase> cases = {
      {"no fcm or ib id gives empty ones",
       join(login_info(std::nullopt, std::nullopt),
            {WsStep::binary(rf::account("A1")), RithmicGateway::after_frames(4),
             WsStep::binary(rf::trade_route("CME", "R1")), WsStep::binary(rf::routes_end())}),
       RithmicOrderHandle{"", "", "A1", {{"CME", "R1"}}}, up_frames,
       R"(fcm_id: "" ib_id: "" user_type: 3 template_id: 302)"},
      {"the first non-empty account wins and the routes are asked once, right after it",
       join(login_info("F1", "I1"),
            {WsStep::binary(rf::account("")), WsStep::binary(rf::account("A1")), RithmicGateway::after_frames(4),
             WsStep::binary(rf::account("B2")), WsStep::binary(rf::trade_route("CME", "R1")),
             WsStep::binary(rf::routes_end())}),
       RithmicOrderHandle{"F1", "I1", "A1", {{"CME", "R1"}}}, up_frames, list_f1},
      {"a route marked DOWN is skipped, a later one replaces it, lower-case down counts as up",
       join(login_info("F1", "I1"),
            {WsStep::binary(rf::account("A1")), RithmicGateway::after_frames(4),
             WsStep::binary(rf::trade_route("CME", "R1", "DOWN")), WsStep::binary(rf::trade_route("CME", "R2")),
             WsStep::binary(rf::trade_route("CBOT", "RB", "down")), WsStep::binary(rf::trade_route("CME", std::nullopt)),
             WsStep::binary(rf::routes_end())}),
       RithmicOrderHandle{"F1", "I1", "A1", {{"CBOT", "RB"}, {"CME", "R2"}}}, up_frames, list_f1},
      {"an account without a closing route reply goes up when the set-up time is over",
       join(login_info("F1", "I1"),
            {WsStep::binary(rf::account("A1")), RithmicGateway::after_frames(4),
             WsStep::binary(rf::trade_route("CME", "R1"))}),
       RithmicOrderHandle{"F1", "I1", "A1", {{"CME", "R1"}}}, up_frames, list_f1, true},
      {"no account at all", join(login_info("F1", "I1"), {WsStep::binary(rf::account(std::nullopt))}),
       std::nullopt, {10, 300, 302}, list_f1, true},
  };
  for (const SetupCase& c : cases) {
    SCOPED_TRACE(c.name);
    RithmicGateway gateway;
    Orders o(gateway);
    log::Capture logs;
    WsScript plant;
    plant.steps = RithmicGateway::accepted_login();
    plant.steps.insert(plant.steps.end(), c.after_login.begin(), c.after_login.end());
    // With an account, the plant waits for the fifth frame, the 308, before it hangs.
    if (c.handle) plant.steps.push_back(RithmicGateway::after_frames(5));
    plant.steps.push_back(WsStep::hang());
    gateway.push(plant);
    // The refused default script drops every later connection at accept, so any reconnect fails at
    // once and cannot disturb the case.
    gateway.push(quiet_pnl_plant());
    WsScript refused;
    refused.drop_at_accept = true;
    gateway.set_default_script(refused);

    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(o.start(), ok("null"));
    if (c.handle) {
      ASSERT_TRUE(eventually([&] { return o.handle().has_value(); }));
      const auto took = std::chrono::steady_clock::now() - started;
      // Only cases without an end-of-routes reply must have waited out the set-up time before the
      // handle appears.
      if (c.waits_for_setup) {
        EXPECT_GE(took, milliseconds(300));
      }
      const RithmicOrderHandle h = *o.handle();
      EXPECT_EQ(h.fcm_id, c.handle->fcm_id);
      EXPECT_EQ(h.ib_id, c.handle->ib_id);
      EXPECT_EQ(h.account_id, c.handle->account_id);
      EXPECT_EQ(h.routes, c.handle->routes);
      ASSERT_TRUE(eventually([&] { return o.up(); }));
      ASSERT_TRUE(eventually([&] { return logs.text().find("order session up on account A1") != std::string::npos; }));
      ASSERT_TRUE(eventually([&] { return gateway.templates_on(1).size() == 5; }));
      const std::vector<std::string> frames = binary_frames(gateway, 1);
      ASSERT_EQ(frames.size(), 5u);
      // The 308 carries the account with the fcm and ib ids; missing ids go out as empty strings.
      EXPECT_EQ(rf::request_text(frames[4]),
                "account_id: \"A1\" fcm_id: \"" + c.handle->fcm_id + "\" ib_id: \"" + c.handle->ib_id +
                    "\" template_id: 308");
      EXPECT_EQ(rf::request_text(frames[3]), "request_flag: false template_id: 310");
    } else {
      // No account: the error, "down" and the back-off to a second connection.
      ASSERT_TRUE(gateway.server().wait_for_connections(2));
      // With no account the session gives up only after the set-up time, then backs off to a
      // second connection.
      EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(300));
      ASSERT_TRUE(eventually([&] {
        return logs.text().find("order session error: no tradable account on this Rithmic login") !=
               std::string::npos;
      }));
      ASSERT_TRUE(eventually([&] { return !o.app.payloads("rithmic-orders").empty(); }));
      EXPECT_EQ(o.app.payloads("rithmic-orders").front(), "\"down\"");
      EXPECT_FALSE(o.handle());
    }
    // Only the prefix as long as the expected list is compared, so frames sent after set-up do not
    // count.
    std::vector<std::int32_t> seen = gateway.templates_on(1);
    seen.resize(std::min(seen.size(), c.templates.size()));
    EXPECT_EQ(seen, c.templates);
    const std::vector<std::string> frames = binary_frames(gateway, 1);
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(rf::request_text(frames[1]), "template_id: 300");
    EXPECT_EQ(rf::request_text(frames[2]), c.account_list_text);
  }
}

// The order plant up, then one reply script per case for a limit order.
struct ReplyCase {
  const char* name;
  // Each case scripts the plant's answers to the first limit order; a fixed second order follows
  // in every case.
  std::vector<WsStep> replies;  // after the client's sixth frame (the 312)
  Answer answer;
  std::string log_line;  // "" for none
};

TEST(RithmicOrderSession, RepliesSettleTheRequest) {
  const std::string limit = R"({"symbol":"NQZ5","side":"buy","qty":2,"orderType":"limit","limitPrice":21500})";
  const std::vector<ReplyCase> cases = {
      {"accepted over two replies",
       {WsStep::binary(rf::order_reply(313, {"0"}, {}, {"", "17"})),
        WsStep::binary(rf::order_reply(313, {}, {"0"}, {"18"}))},
       ok("\"17,18\""), "buy 2 NQZ5 (limit) ACCEPTED basket=17,18"},
      {"a code with a message text is a rejection",
       {WsStep::binary(rf::order_reply(313, {}, {"3", "text"}, {}))},
       error("rithmic rejected the buy 2 NQZ5 (limit): 3 text"), "buy 2 NQZ5 (limit) REJECTED -> 3 text"},
      {"a two-character code is a rejection, also before the final reply",
       {WsStep::binary(rf::order_reply(313, {"00"}, {}, {"9"}))},
       error("rithmic rejected the buy 2 NQZ5 (limit): 00"), "REJECTED -> 00"},
      {"empty code lists keep it pending; a stray template is ignored",
       {WsStep::binary(rf::order_reply(313, {}, {}, {"5"})), WsStep::binary(rf::order_reply(315, {}, {"7"}, {"x"})),
        WsStep::binary(rf::order_reply(313, {}, {"0"}, {}))},
       ok("\"5\""), "ACCEPTED basket=5"},
      {"silence",
       {},
       error("no response from the order plant for the buy 2 NQZ5 (limit) -- check the account before retrying"),
       ""},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    RithmicGateway gateway;
    Orders o(gateway);
    log::Capture logs;
    WsScript plant;
    plant.steps = order_plant_up();
    // The plant waits for the sixth client frame, the 312 for the first order.
    plant.steps.push_back(RithmicGateway::after_frames(6));
    plant.steps.insert(plant.steps.end(), c.replies.begin(), c.replies.end());
    // Late replies, and a second order answered by its own reply.
    plant.steps.push_back(WsStep::sleep(milliseconds(400)));
    plant.steps.push_back(WsStep::binary(rf::order_reply(313, {}, {"0"}, {"late"})));
    plant.steps.push_back(RithmicGateway::after_frames(7));
    plant.steps.push_back(WsStep::binary(rf::order_reply(313, {}, {"0"}, {"second"})));
    plant.steps.push_back(WsStep::hang());
    gateway.push(plant);
    gateway.push(quiet_pnl_plant());
    ASSERT_EQ(o.start(), ok("null"));
    ASSERT_TRUE(eventually([&] { return o.up(); }));
    EXPECT_EQ(o.run("rithmic_place_order", limit), c.answer);
    // 500 ms covers the plant's 400 ms pause, so the late reply is already consumed before the
    // second order goes out.
    std::this_thread::sleep_for(milliseconds(500));  // the late reply has come and gone
    EXPECT_EQ(o.run("rithmic_place_order", limit), ok("\"second\""));
    const std::string text = logs.text();
    if (!std::string(c.log_line).empty()) {
      EXPECT_NE(text.find(c.log_line), std::string::npos) << text;
    }
    // Counts the occurrences of a word anywhere in the captured log.
    const auto count = [&](const std::string& what) {
      std::size_t n = 0;
      for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
      return n;
    };
    // Two outcome lines when the first order got an answer that logs, otherwise only the second
    // order's; in the silent case the timeout logs neither word.
    EXPECT_EQ(count("ACCEPTED") + count("REJECTED"), c.answer.ok || c.log_line.size() ? 2u : 1u);
  }
}

// Cancels go out as 316 and are answered by 317; the plant answers only after the client's seventh
// frame.
TEST(RithmicOrderSession, TheSecondFrameWaitsForTheFirstAnswer) {
  RithmicGateway gateway;
  Orders o(gateway);
  WsScript plant;
  plant.steps = order_plant_up();
  plant.steps.push_back(RithmicGateway::after_frames(7));
  plant.steps.push_back(WsStep::binary(rf::order_reply(317, {}, {"0"}, {"2"})));
  plant.steps.push_back(WsStep::hang());
  gateway.push(plant);
  gateway.push(quiet_pnl_plant());
  ASSERT_EQ(o.start(), ok("null"));
  ASSERT_TRUE(eventually([&] { return o.up(); }));
  std::future<Answer> first = o.run_async("rithmic_cancel_order", R"({"basketId":"1"})");
  // Six frames means the first cancel's 316 is on the wire.
  ASSERT_TRUE(eventually([&] { return gateway.templates_on(1).size() == 6; }));
  // The second cancel is handed over while the first is still unanswered.
  std::future<Answer> second = o.run_async("rithmic_cancel_order", R"({"basketId":"2"})");
  // The first stays unanswered until the plant's silence ends it; the second frame waits until then (the fake
  // reads every frame as it comes while it waits for the seventh).
  std::this_thread::sleep_for(milliseconds(150));
  EXPECT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  // No seventh frame yet: the second 316 is held back until the first request is settled.
  EXPECT_EQ(gateway.templates_on(1), (std::vector<std::int32_t>{10, 300, 302, 310, 308, 316}));
  // The first ends through the reply timeout; only then does the second go out and get answered
  // with basket "2".
  EXPECT_EQ(first.get(),
            error("no response from the order plant for the cancel 1 -- check the account before retrying"));
  EXPECT_EQ(second.get(), ok("\"2\""));
  const std::vector<std::string> frames = binary_frames(gateway, 1);
  ASSERT_EQ(frames.size(), 7u);
  EXPECT_EQ(rf::request_text(frames[5]),
            R"(basket_id: "1" account_id: "A1" fcm_id: "F1" ib_id: "I1" template_id: 316 manual_or_auto: 1)");
  EXPECT_EQ(rf::request_text(frames[6]),
            R"(basket_id: "2" account_id: "A1" fcm_id: "F1" ib_id: "I1" template_id: 316 manual_or_auto: 1)");
}

TEST(RithmicOrderSession, ARequestLeftInTheChannelWhenTheSessionDiesIsNotPlaced) {
  RithmicGateway gateway;
  Orders o(gateway);
  // A long confirm wait ensures that the answer comes from the session ending, not from the
  // command's own timeout.
  o.options([](RithmicOptions& opt) { opt.order_confirm_wait = milliseconds(5'000); });
  // The plant answers nothing after the second frame, so the set-up time runs out without an
  // account and the session ends.
  WsScript silent;  // logs in, then never answers the login info: no account after the set-up time
  silent.steps = RithmicGateway::accepted_login();
  silent.steps.push_back(RithmicGateway::after_frames(2));
  silent.steps.push_back(WsStep::hang());
  gateway.push(silent);
  WsScript refused;
  refused.drop_at_accept = true;
  gateway.set_default_script(refused);
  ASSERT_EQ(o.start(), ok("null"));
  ASSERT_TRUE(eventually([&] { return gateway.templates_on(1).size() == 2; }));
  // A handle from an earlier session that a command read just before this one ended.
  o.publish(sample_handle());
  const Answer answer = o.run("rithmic_cancel_order", R"({"basketId":"77"})");
  EXPECT_EQ(answer, error("the Rithmic order session was down before the cancel 77 was sent -- it was NOT placed"));
  // No connection may carry a 316: the request left in the channel was dropped, not sent.
  for (std::size_t c = 1; c <= gateway.server().connections_accepted(); ++c) {
    const auto ids = gateway.templates_on(c);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 316), 0);
  }
}

TEST(RithmicOrderSession, ARequestNotSentInTimeIsWithdrawnAndNeverSent) {
  RithmicGateway gateway;
  Orders o(gateway);
  // The confirm wait is shorter than the plant's 1.5 s hold, so the first cancel gives up while
  // the session is still setting up.
  o.options([](RithmicOptions& opt) {
    opt.order_confirm_wait = milliseconds(300);
    opt.order_setup_wait = milliseconds(5'000);
  });
  // The plant holds the set-up until the command has given up, then goes up.
  WsScript plant;
  plant.steps = RithmicGateway::accepted_login();
  plant.steps.push_back(RithmicGateway::after_frames(2));
  plant.steps.push_back(WsStep::sleep(milliseconds(1'500)));
  const std::vector<WsStep> rest = order_plant_up();
  plant.steps.insert(plant.steps.end(), rest.begin() + 3, rest.end());
  // After set-up the plant waits for the sixth frame, the first request actually sent, and answers
  // with basket 78.
  plant.steps.push_back(RithmicGateway::after_frames(6));
  plant.steps.push_back(WsStep::binary(rf::order_reply(317, {}, {"0"}, {"78"})));
  plant.steps.push_back(WsStep::hang());
  gateway.push(plant);
  gateway.push(quiet_pnl_plant());
  ASSERT_EQ(o.start(), ok("null"));
  ASSERT_TRUE(eventually([&] { return gateway.templates_on(1).size() == 2; }));
  o.publish(sample_handle());
  EXPECT_EQ(o.run("rithmic_cancel_order", R"({"basketId":"77"})"),
            error("the cancel 77 was not sent within 20s -- it was NOT placed"));
  // A request handed over while the session still sets up waits in the channel and goes out once it is up.
  o.options([](RithmicOptions& opt) { opt.order_confirm_wait = milliseconds(5'000); });
  // No "up" has been emitted yet when the second cancel is handed over.
  EXPECT_TRUE(o.app.payloads("rithmic-orders").empty());
  EXPECT_EQ(o.run("rithmic_cancel_order", R"({"basketId":"78"})"), ok("\"78\""));
  EXPECT_TRUE(o.up());
  const std::vector<std::string> frames = binary_frames(gateway, 1);
  // Six frames with the 78 last show that the withdrawn 77 was never sent.
  ASSERT_EQ(frames.size(), 6u);
  EXPECT_NE(rf::request_text(frames[5]).find(R"(basket_id: "78")"), std::string::npos);
}

TEST(RithmicOrderSession, NotificationsAfterUpBecomeOrderEvents) {
  RithmicGateway gateway;
  Orders o(gateway);
  log::Capture logs;
  // An undecodable 351: the basket id carried as a number.
  std::string broken = rf::bare(351);
  broken += std::string("\xe0\xed\x35\x01", 4);  // field 110300 as a varint
  WsScript plant;
  plant.steps = RithmicGateway::accepted_login();
  plant.steps.push_back(RithmicGateway::after_frames(2));
  // A notification before the set-up is done must not become an event.
  plant.steps.push_back(WsStep::binary(rf::notification({.basket_id = "early", .status = "open"})));
  const std::vector<WsStep> rest = order_plant_up();
  plant.steps.insert(plant.steps.end(), rest.begin() + 2, rest.end());
  plant.steps.push_back(WsStep::ping("keep"));
  // A 351 with every field set becomes an event with source "rithmic"; transaction type 1 is read
  // as "buy".
  plant.steps.push_back(WsStep::binary(rf::notification({.basket_id = "1",
                                                          .status = "open",
                                                          .symbol = "NQZ5",
                                                          .transaction_type = 1,
                                                          .quantity = 2,
                                                          .total_fill_size = 0,
                                                          .price = 21500.25})));
  // The reason fills in as the status when no status is given.
  plant.steps.push_back(WsStep::binary(rf::notification({.basket_id = "2", .reason = "Cancel"})));
  // A 351 with only a basket id produces no event; only four events are expected.
  plant.steps.push_back(WsStep::binary(rf::notification({.basket_id = "3"})));
  plant.steps.push_back(WsStep::binary(broken));
  // A 352 becomes an "exchange" event; filled is taken from the fill size, the price from the fill
  // price, and transaction type 2 is read as "sell".
  plant.steps.push_back(WsStep::binary(rf::notification({.template_id = 352,
                                                          .basket_id = "1",
                                                          .reason = "fill",
                                                          .symbol = "NQZ5",
                                                          .transaction_type = 2,
                                                          .quantity = 2,
                                                          .fill_size = 1,
                                                          .price = 21500.25,
                                                          .fill_price = 21500.5})));
  // Empty strings stay as they are, type 7 gives a null side, and the integer price comes out as
  // 5.0.
  plant.steps.push_back(WsStep::binary(
      rf::notification({.template_id = 352, .basket_id = "", .status = "", .transaction_type = 7, .price = 5})));
  // The plant holds on until the pong answering the ping has arrived.
  plant.steps.push_back(WsStep::wait_for(fakes::FrameKind::pong, 1));
  plant.steps.push_back(WsStep::hang());
  gateway.push(plant);
  gateway.push(quiet_pnl_plant());
  ASSERT_EQ(o.start(), ok("null"));
  ASSERT_TRUE(eventually([&] { return o.app.payloads("rithmic-order").size() == 4; }));
  EXPECT_EQ(o.app.payloads("rithmic-order"),
            (std::vector<std::string>{
                R"({"basketId":"1","status":"open","symbol":"NQZ5","side":"buy","qty":2,"filled":0,"price":21500.25,"source":"rithmic"})",
                R"({"basketId":"2","status":"Cancel","symbol":null,"side":null,"qty":null,"filled":null,"price":null,"source":"rithmic"})",
                R"({"basketId":"1","status":"fill","symbol":"NQZ5","side":"sell","qty":2,"filled":1,"price":21500.5,"source":"exchange"})",
                R"({"basketId":"","status":"","symbol":null,"side":null,"qty":null,"filled":null,"price":5.0,"source":"exchange"})"}));
  // Nothing came before "up".
  const auto events = o.app.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().name, "rithmic-orders");
  const std::string text = logs.text();
  EXPECT_NE(text.find("order 1 open (rithmic)"), std::string::npos) << text;
  EXPECT_NE(text.find("order notification 351 dropped: "), std::string::npos) << text;
  // The pong may reach the fake after the last event has reached the page.
  EXPECT_TRUE(eventually([&] {
    for (const auto& f : gateway.server().frames_on(1)) {
      if (f.kind == fakes::FrameKind::pong && f.payload == "keep") return true;
    }
    return false;
  }));
}

TEST(RithmicOrderSession, BackOffAndCoolDownScaled) {
  RithmicGateway gateway;
  Orders o(gateway);
  log::Capture logs;
  // Code 3 is a plain refusal that triggers the doubling back-off; code 13 triggers the cool-down
  // instead.
  WsScript refused;  // a log-in refused for any other reason
  refused.steps = {RithmicGateway::after_frames(1), WsStep::binary(rf::login_reply({"3", "bad"}))};
  WsScript denied;
  denied.steps = {RithmicGateway::after_frames(1), WsStep::binary(rf::login_reply({"13", "permission denied"}))};
  gateway.push(refused);
  gateway.push(refused);
  gateway.push(denied);
  gateway.push(refused);
  WsScript hang;
  hang.steps = {WsStep::hang()};
  // Connections after the four scripted ones hang, so the fifth connection is only counted.
  gateway.set_default_script(hang);
  ASSERT_EQ(o.start(), ok("null"));
  std::vector<std::chrono::steady_clock::time_point> at;
  for (std::size_t n = 1; n <= 5; ++n) {
    ASSERT_TRUE(gateway.server().wait_for_connections(n));
    at.push_back(std::chrono::steady_clock::now());
  }
  // Quick failures double the delay (10, 20 ms here); the cool-down leaves it alone, so the next quick failure
  // waits 40 ms.
  EXPECT_GE(at[1] - at[0], milliseconds(10));
  EXPECT_GE(at[2] - at[1], milliseconds(20));
  EXPECT_GE(at[3] - at[2], milliseconds(390));  // the cool-down
  EXPECT_GE(at[4] - at[3], milliseconds(40));
  // Each failed log-in emits "down" and never "up".
  ASSERT_TRUE(eventually([&] { return o.app.payloads("rithmic-orders").size() >= 4; }));
  for (const std::string& p : o.app.payloads("rithmic-orders")) EXPECT_EQ(p, "\"down\"");
  const std::string text = logs.text();
  EXPECT_NE(text.find("order login throttled -- cooling down for 2 minutes"), std::string::npos) << text;
  EXPECT_NE(text.find("order session error: rithmic login rejected"), std::string::npos) << text;
}

TEST(RithmicOrderSession, APlantLostWithoutACloseFrameIsAnError) {
  // The end of the stream after a close frame closes the session; a connection lost without one is an error with the
  // client's text. Each is followed by "down" and a new log-in.
  RithmicGateway gateway;
  Orders o(gateway);
  log::Capture logs;
  // Three scripted ends: a close frame then a drop, a plain drop, and a reset.
  const std::vector<std::vector<WsStep>> ends = {
      {WsStep::close(1000, "bye"), WsStep::drop()}, {WsStep::drop()}, {WsStep::reset()}};
  for (const auto& end : ends) {
    WsScript plant;
    plant.steps = order_plant_up();
    plant.steps.insert(plant.steps.end(), end.begin(), end.end());
    gateway.push(plant);
  }
  // From the fourth connection on the plant goes up and hangs, which leaves the session running
  // until the abort.
  WsScript last;
  last.steps = order_plant_up();
  last.steps.push_back(WsStep::hang());
  gateway.set_default_script(last);
  // The session is spawned directly with its own request channel and an emit callback forwarding
  // to the app, so it runs without the commands.
  auto channel = ChannelEnds<RithmicOrderRequest>::make(kUnboundedChannel);
  auto stop = std::make_shared<Notify>();
  TaskHandle task = spawn(rithmic_order_session(
      o.fx.ctx, [&](std::string_view name, std::string payload) { o.app.emit(name, std::move(payload)); },
      {"trader", "hunter2-secret", "Rithmic Test"}, std::move(channel.receiver), stop));
  ASSERT_TRUE(gateway.server().wait_for_connections(4));
  // Seven statuses: "up" and "down" for each of the three ended connections, plus "up" on the
  // fourth.
  ASSERT_TRUE(eventually([&] { return o.app.payloads("rithmic-orders").size() >= 7; }));
  task.abort();
  ASSERT_TRUE(eventually([&] { return task.finished(); }));
  std::vector<std::string> ends_seen;
  for (const std::string& line : log_lines(logs, "rithmic")) {
    if (line.find("order session closed") != std::string::npos || line.find("order session error") != std::string::npos) {
      ends_seen.push_back(line);
    }
  }
  EXPECT_EQ(ends_seen, (std::vector<std::string>{
                           "INFO order session closed",
                           "WARN order session error: TLS stream cut short by the peer without a close frame",
                           "WARN order session error: connection reset by the peer"}));
}

// Pins the default timings, since the fixture's scaled values cannot catch a change to them.
TEST(RithmicOrderSession, RealTimesArePinned) {
  const RithmicOptions real;
  EXPECT_EQ(real.order_setup_wait, std::chrono::seconds(20));
  EXPECT_EQ(real.order_reply_wait, std::chrono::seconds(15));
  EXPECT_EQ(real.order_confirm_wait, std::chrono::seconds(20));
  EXPECT_EQ(real.pnl_retry, std::chrono::seconds(5));
  EXPECT_EQ(real.pnl_account_pause, milliseconds(100));
  EXPECT_EQ(real.pnl_account_checks, 100);
  EXPECT_EQ(real.throttled_wait, std::chrono::seconds(120));
  EXPECT_EQ(real.retry_first, milliseconds(500));
  EXPECT_EQ(real.retry_cap, milliseconds(15'000));
  EXPECT_EQ(real.long_attempt, std::chrono::seconds(30));
}

}  // namespace
}  // namespace dk
