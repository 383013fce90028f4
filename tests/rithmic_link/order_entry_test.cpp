// Order entry through the commands: the exact frames that reach the fake order plant, the error texts in the order
// of their checks (with the session's slots set by hand), the side and modification rules, and the command table.
#include "rithmic_link/order_entry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/log.hpp"
#include "order_support.hpp"

namespace dk {
namespace {

using namespace test;
using std::chrono::milliseconds;

// Registering the order commands yields five entries of the form "name | sync or async |
// arguments". qty is a 32-bit integer, prices are numbers, and the fields marked optional may be
// left out.
TEST(RithmicOrderEntry, CommandTable) {
  TestEnv env;
  Context ctx{env.lookup()};
  CommandRouter router;
  register_rithmic_order_commands(router, ctx);
  EXPECT_EQ(router.table(),
            (std::vector<std::string>{
                "rithmic_cancel_order | async | basketId: string",
                "rithmic_modify_order | async | basketId: string; symbol: string; qty: 32-bit integer; limitPrice: "
                "number",
                "rithmic_orders_start | sync | (app)",
                "rithmic_place_bracket | async | symbol: string; side: string; qty: 32-bit integer; takeProfit: "
                "optional number; stopLoss: optional number",
                "rithmic_place_order | async | symbol: string; side: string; qty: 32-bit integer; orderType: string; "
                "limitPrice: optional number",
            }));
}

// The fake order plant starts up and sends a notification for basket n1 as an open order with
// price type 4. It then sends one reply per request, each after one more received frame from frame
// 6 on; the five frames counted in sent come first. Replies use the request's template plus one,
// and the refused modify has no reply.
TEST(RithmicOrderEntry, ExactFramesOnThePlant) {
  RithmicGateway gateway;
  Orders o(gateway);
  log::Capture logs;
  WsScript plant;
  plant.steps = order_plant_up();
  // This notification is the only way the session learns n1, which the last step modifies as a
  // stop.
  plant.steps.push_back(WsStep::binary(rf::notification({.basket_id = "n1", .status = "open", .price_type = 4})));
  const std::vector<std::pair<std::int32_t, std::vector<std::string>>> replies = {
      {313, {"1"}}, {313, {"2"}}, {313, {"3"}}, {315, {"2"}}, {315, {"3"}},      {317, {"3"}},
      {329, {"4"}}, {329, {"5", "6"}}, {315, {"6"}}, {315, {"n1"}},
  };
  for (std::size_t i = 0; i < replies.size(); ++i) {
    plant.steps.push_back(RithmicGateway::after_frames(6 + i));
    plant.steps.push_back(WsStep::binary(rf::order_reply(replies[i].first, {}, {"0"}, replies[i].second)));
  }
  // Keeps the plant connection open after the last reply.
  plant.steps.push_back(WsStep::hang());
  gateway.push(plant);
  gateway.push(quiet_pnl_plant());
  // start answers null at once, so the test waits until the session is up and the app has received
  // a rithmic-order payload.
  ASSERT_EQ(o.start(), ok("null"));
  ASSERT_TRUE(eventually([&] { return o.up() && !o.app.payloads("rithmic-order").empty(); }));

  // One command call: its JSON arguments, the expected answer, and the request frame's exact text
  // form.
  struct Step {
    const char* command;
    const char* args;
    Answer answer;
    std::string frame;  // "" when nothing may be sent
  };
  // The account_id, fcm_id and ib_id the session appends to every request.
  const std::string ids = R"(account_id: "A1" fcm_id: "F1" ib_id: "I1" )";
  // A market order sends no price even when limitPrice is given. "NQZ5.c" is sent as NQZ5, and the
  // side may be in any case. A limit sends price, and a stop sends only trigger_price. A modify
  // keeps the order's price type, so a modify of the market order 1 is refused and nothing is
  // sent. A stop-only bracket sends one leg. A two-leg bracket repeats each field once per leg and
  // answers the basket ids joined as "5,6".
  const std::vector<Step> steps = {
      {"rithmic_place_order", R"({"symbol":"NQZ5","side":"buy","qty":2,"orderType":"market","limitPrice":21000})",
       ok("\"1\""),
       R"(symbol: "NQZ5" exchange: "CME" transaction_type: 1 quantity: 2 duration: 1 price_type: 2 trade_route: "R1" )" +
           ids + "template_id: 312 manual_or_auto: 1"},
      {"rithmic_place_order", R"({"symbol":"NQZ5.c","side":"SELL","qty":1,"orderType":"limit","limitPrice":21500.25})",
       ok("\"2\""),
       R"(symbol: "NQZ5" exchange: "CME" price: 21500.25 transaction_type: 2 quantity: 1 duration: 2 price_type: 1 trade_route: "R1" )" +
           ids + "template_id: 312 manual_or_auto: 1"},
      {"rithmic_place_order", R"({"symbol":"NQZ5","side":"Sell","qty":1,"orderType":"stop","limitPrice":21400})",
       ok("\"3\""),
       R"(symbol: "NQZ5" exchange: "CME" transaction_type: 2 quantity: 1 duration: 2 price_type: 4 trade_route: "R1" trigger_price: 21400 )" +
           ids + "template_id: 312 manual_or_auto: 1"},
      {"rithmic_modify_order", R"({"basketId":"2","symbol":"NQZ5","qty":3,"limitPrice":21501})", ok("\"2\""),
       R"(symbol: "NQZ5" exchange: "CME" basket_id: "2" price: 21501 quantity: 3 price_type: 1 )" + ids +
           "template_id: 314 manual_or_auto: 1"},
      {"rithmic_modify_order", R"({"basketId":"3","symbol":"NQZ5","qty":1,"limitPrice":21410.5})", ok("\"3\""),
       R"(symbol: "NQZ5" exchange: "CME" basket_id: "3" quantity: 1 price_type: 4 trigger_price: 21410.5 )" + ids +
           "template_id: 314 manual_or_auto: 1"},
      {"rithmic_modify_order", R"({"basketId":"1","symbol":"NQZ5","qty":1,"limitPrice":21000})",
       error("cannot modify 1: not a limit or stop order this session has seen -- nothing was sent"), ""},
      {"rithmic_cancel_order", R"({"basketId":"3"})", ok("\"3\""),
       R"(basket_id: "3" )" + ids + "template_id: 316 manual_or_auto: 1"},
      {"rithmic_place_bracket", R"({"symbol":"NQZ5","side":"sell","qty":1,"stopLoss":21480})", ok("\"4\""),
       R"(symbol: "NQZ5" exchange: "CME" price: 21480 transaction_type: 2 quantity: 1 duration: 1 price_type: 4 trade_route: "R1" trigger_price: 21480 )" +
           ids + "template_id: 328 manual_or_auto: 1"},
      {"rithmic_place_bracket",
       R"({"symbol":"NQZ5","side":"BUY","qty":2,"takeProfit":21550,"stopLoss":21480.25})", ok("\"5,6\""),
       R"(symbol: "NQZ5" symbol: "NQZ5" exchange: "CME" exchange: "CME" price: 21550 price: 21480.25 transaction_type: 1 transaction_type: 1 quantity: 2 quantity: 2 duration: 1 duration: 1 price_type: 1 price_type: 4 trade_route: "R1" trade_route: "R1" trigger_price: 21550 trigger_price: 21480.25 )" +
           ids + "template_id: 328 manual_or_auto: 1 manual_or_auto: 1"},
      // The bracket's stop leg, learned from its accepted reply, and a stop seen only in a notification.
      {"rithmic_modify_order", R"({"basketId":"6","symbol":"NQZ5","qty":2,"limitPrice":21470})", ok("\"6\""),
       R"(symbol: "NQZ5" exchange: "CME" basket_id: "6" quantity: 2 price_type: 4 trigger_price: 21470 )" + ids +
           "template_id: 314 manual_or_auto: 1"},
      {"rithmic_modify_order", R"({"basketId":"n1","symbol":"NQZ5","qty":1,"limitPrice":21460})", ok("\"n1\""),
       R"(symbol: "NQZ5" exchange: "CME" basket_id: "n1" quantity: 1 price_type: 4 trigger_price: 21460 )" + ids +
           "template_id: 314 manual_or_auto: 1"},
  };
  // Counts the binary frames already on the plant connection, five from start-up. Each step that
  // sends must add exactly one frame with the expected text, and the frame must re-encode to the
  // same bytes. A refused step must add none.
  std::size_t sent = 5;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.args);
    EXPECT_EQ(o.run(s.command, s.args), s.answer);
    const std::vector<std::string> frames = binary_frames(gateway, 1);
    if (s.frame.empty()) {
      EXPECT_EQ(frames.size(), sent);
      continue;
    }
    ASSERT_EQ(frames.size(), ++sent);
    EXPECT_EQ(rf::request_text(frames.back()), s.frame);
    EXPECT_TRUE(rf::same_bytes_reencoded(frames.back()));
  }
  // The log echoes the side as typed. Bracket legs print as None or Some(x), and a modify prints
  // the old and new quantity.
  const std::string text = logs.text();
  for (const char* line : {"buy 2 NQZ5 (market) ACCEPTED basket=1", "SELL 1 NQZ5 (limit) ACCEPTED basket=2",
                           "modify 2 to 3 NQZ5 @ 21501 ACCEPTED", "modify 3 to 1 NQZ5 @ 21410.5 ACCEPTED",
                           "cancel 3 ACCEPTED basket=3", "bracket sell 1 NQZ5 (tp None / sl Some(21480.0)) ACCEPTED",
                           "bracket BUY 2 NQZ5 (tp Some(21550.0) / sl Some(21480.25)) ACCEPTED basket=5,6"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  EXPECT_EQ(text.find("hunter2"), std::string::npos);
}

// The far end of the request channel, played by the test: gone, dropping, holding or answering each request.
class FakeSession {
 public:
  // gone drops the receiving end at once. drop takes each request and discards it unanswered.
  // hold_sent claims a request for sending and then keeps it, and hold_queued keeps it unclaimed.
  // answer replies "c1".
  enum class Mode { gone, drop, hold_sent, hold_queued, answer };
  // Publishes the sending end in the session's request slot under its mutex, replacing any earlier
  // one, before the worker starts.
  FakeSession(Context& ctx, Mode mode) {
    auto ends = ChannelEnds<RithmicOrderRequest>::make(kUnboundedChannel);
    {
      RithmicState& state = rithmic_state(ctx);
      std::lock_guard lock(state.order_request_mu);
      state.order_request = ends.sender;
    }
    if (mode == Mode::gone) return;
    // The worker polls every millisecond until done_. Held requests stay alive in the worker's
    // vector until it exits, so their reply channels stay open.
    worker_ = std::thread([this, mode, receiver = std::move(ends.receiver)]() mutable {
      std::vector<RithmicOrderRequest> held;
      while (!done_) {
        std::optional<RithmicOrderRequest> request = receiver.try_recv();
        if (!request) {
          std::this_thread::sleep_for(milliseconds(1));
          continue;
        }
        if (mode == Mode::answer) (void)request->reply.try_send(std::string("c1"));
        if (mode == Mode::hold_sent) (void)rithmic_claim_for_sending(*request);
        if (mode == Mode::hold_sent || mode == Mode::hold_queued) held.push_back(std::move(*request));
      }
    });
  }
  // Stops and joins the worker; the held requests are released when its thread ends.
  ~FakeSession() {
    done_ = true;
    if (worker_.joinable()) worker_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread worker_;
};

// creds false removes the stored credentials. handle is the order handle published for the case,
// and an empty one means none.
struct ErrorCase {
  const char* command;
  const char* args;
  bool creds = true;
  std::optional<RithmicOrderHandle> handle;
  std::optional<FakeSession::Mode> session;  // none: no sending side in the slot
  Answer answer;
};

// Cases for one command run in check order. Credentials are checked first, then quantity, then
// side. After that come session readiness, trade route, order type and price rules, and last the
// request channel. A request claimed but never answered may have been placed; one never claimed
// was not. Cancel checks the basket id before anything else and needs no credentials.
TEST(RithmicOrderEntry, ErrorTextsInTheOrderOfTheChecks) {
  const std::optional<RithmicOrderHandle> up = sample_handle();
  const std::optional<RithmicOrderHandle> no_route = sample_handle(false);
  using Mode = FakeSession::Mode;
  const char* market = R"({"symbol":"NQZ5","side":"buy","qty":1,"orderType":"market"})";
  const std::vector<ErrorCase> cases = {
      {"rithmic_place_order", R"({"symbol":"NQ","side":"by","qty":0,"orderType":"market"})", false, up, Mode::answer,
       error("connect Rithmic first")},
      {"rithmic_place_order", R"({"symbol":"NQ","side":"by","qty":0,"orderType":"market"})", true, up, Mode::answer,
       error("quantity must be positive")},
      {"rithmic_place_order", R"({"symbol":"NQ","side":"by","qty":1,"orderType":"market"})", true, up, Mode::answer,
       error("unknown side 'by'")},
      {"rithmic_place_order", R"({"symbol":"NQ","side":"","qty":1,"orderType":"market"})", true, up, Mode::answer,
       error("unknown side ''")},
      {"rithmic_place_order", R"({"symbol":"NQZ5","side":"buy","qty":1,"orderType":"Limit"})", true, std::nullopt,
       Mode::answer, error("the Rithmic order session is not ready")},
      {"rithmic_place_order", R"({"symbol":"NQZ5","side":"buy","qty":1,"orderType":"Limit"})", true, no_route,
       Mode::answer, error("no trade route for CME")},
      {"rithmic_place_order", R"({"symbol":"NQZ5","side":"buy","qty":1,"orderType":"Limit"})", true, up, Mode::answer,
       error("unknown order type 'Limit'")},
      {"rithmic_place_order", R"({"symbol":"NQZ5","side":"buy","qty":1,"orderType":"limit","limitPrice":null})", true,
       up, Mode::answer, error("limit order without a price")},
      {"rithmic_place_order", R"({"symbol":"NQZ5","side":"buy","qty":1,"orderType":"stop"})", true, up, Mode::answer,
       error("stop order without a trigger price")},
      {"rithmic_place_order", market, true, up, std::nullopt, error("the Rithmic order session is not running")},
      {"rithmic_place_order", market, true, up, Mode::gone, error("the Rithmic order session went away")},
      {"rithmic_place_order", market, true, up, Mode::drop, error("the Rithmic order session dropped the request")},
      {"rithmic_place_order", market, true, up, Mode::hold_sent,
       error("no confirmation for the buy 1 NQZ5 (market) within 20s -- check the account before retrying")},
      {"rithmic_place_order", market, true, up, Mode::hold_queued,
       error("the buy 1 NQZ5 (market) was not sent within 20s -- it was NOT placed")},
      {"rithmic_place_order", market, true, up, Mode::answer, ok("\"c1\"")},
      {"rithmic_modify_order", R"({"basketId":"","symbol":"NQ","qty":0,"limitPrice":1})", false, up, Mode::answer,
       error("connect Rithmic first")},
      {"rithmic_modify_order", R"({"basketId":"","symbol":"NQ","qty":0,"limitPrice":1})", true, up, Mode::answer,
       error("modify needs the order's basket id")},
      {"rithmic_modify_order", R"({"basketId":"55","symbol":"NQ","qty":0,"limitPrice":1})", true, up, Mode::answer,
       error("quantity must be positive")},
      {"rithmic_modify_order", R"({"basketId":"55","symbol":"NQZ5","qty":1,"limitPrice":1})", true, std::nullopt,
       Mode::answer, error("the Rithmic order session is not ready")},
      {"rithmic_modify_order", R"({"basketId":"55","symbol":"NQZ5","qty":1,"limitPrice":1})", true, up, Mode::answer,
       error("cannot modify 55: not a limit or stop order this session has seen -- nothing was sent")},
      {"rithmic_cancel_order", R"({"basketId":""})", false, std::nullopt, std::nullopt,
       error("cancel needs the order's basket id")},
      {"rithmic_cancel_order", R"({"basketId":"9"})", false, std::nullopt, Mode::answer,
       error("the Rithmic order session is not ready")},
      {"rithmic_cancel_order", R"({"basketId":"9"})", false, up, Mode::answer, ok("\"c1\"")},
      {"rithmic_place_bracket", R"({"symbol":"NQ","side":"x","qty":0})", false, up, Mode::answer,
       error("connect Rithmic first")},
      {"rithmic_place_bracket", R"({"symbol":"NQ","side":"x","qty":0})", true, up, Mode::answer,
       error("quantity must be positive")},
      {"rithmic_place_bracket", R"({"symbol":"NQ","side":"Buy!","qty":1})", true, up, Mode::answer,
       error("unknown side 'Buy!'")},
      {"rithmic_place_bracket", R"({"symbol":"NQ","side":"buy","qty":1,"takeProfit":null})", true, up, Mode::answer,
       error("a bracket needs a target, a stop, or both")},
      {"rithmic_place_bracket", R"({"symbol":"NQZ5","side":"buy","qty":1,"stopLoss":1})", true, std::nullopt,
       Mode::answer, error("the Rithmic order session is not ready")},
      {"rithmic_place_bracket", R"({"symbol":"NQZ5","side":"buy","qty":1,"stopLoss":1})", true, no_route,
       Mode::answer, error("no trade route for CME")},
      {"rithmic_place_bracket", R"({"symbol":"NQZ5","side":"sell","qty":1,"takeProfit":2})", true, up, Mode::answer,
       ok("\"c1\"")},
  };
  RithmicGateway gateway;  // never reached: every symbol that gets as far as a look-up is already a contract
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    Orders o(gateway);
    // A 200 ms confirm wait makes the hold cases finish quickly.
    o.options([](RithmicOptions& opt) { opt.order_confirm_wait = milliseconds(200); });
    if (!c.creds) (void)o.fx.store->remove(kRithmicCredService, kRithmicCredUser);
    o.publish(c.handle);
    // Declared after o so it is destroyed first, and its worker is joined while the context it
    // wrote to still exists.
    std::optional<FakeSession> session;
    if (c.session) session.emplace(o.fx.ctx, *c.session);
    EXPECT_EQ(o.run(c.command, c.args), c.answer);
  }
  EXPECT_EQ(gateway.server().connections_accepted(), 0u);
}

// Whole prices print without decimals, and optionals print None or Some with at least one decimal.
// Sides match buy or sell in any case; anything else fails, a trailing space included.
TEST(RithmicOrderEntry, TextForms) {
  EXPECT_EQ(rithmic_price_text(21500), "21500");
  EXPECT_EQ(rithmic_price_text(21500.25), "21500.25");
  EXPECT_EQ(rithmic_option_text(std::nullopt), "None");
  EXPECT_EQ(rithmic_option_text(21550), "Some(21550.0)");
  EXPECT_EQ(rithmic_option_text(21480.25), "Some(21480.25)");
  for (const char* buy : {"buy", "BUY", "bUy"}) EXPECT_EQ(rithmic_side_is_buy(buy), Result<bool>(true)) << buy;
  for (const char* sell : {"sell", "Sell", "SELL"}) EXPECT_EQ(rithmic_side_is_buy(sell), Result<bool>(false)) << sell;
  for (const char* other : {"by", "", "buy ", "short"}) EXPECT_FALSE(rithmic_side_is_buy(other)) << other;
}

}  // namespace
}  // namespace dk
