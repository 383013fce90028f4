// Placing an order: the body as it reaches Alpaca, the argument check first, the dialog only in live mode, and one
// credential copy deciding the dialog, the key pair and the host.
#include <gtest/gtest.h>

#include "support.hpp"

namespace dk {
namespace {

using test::DialogScript;
using test::error;
using test::ok;
using AlpacaOrderEntry = test::AlpacaFixture;

// Alpaca's reply gives amounts as texts and includes client_order_id and time_in_force, which the
// returned row leaves out.
constexpr const char* kCreated =
    R"({"id":"904837e3","client_order_id":"c1","symbol":"AAPL","side":"buy","qty":"10","type":"limit",)"
    R"("status":"accepted","filled_qty":"0","limit_price":"187.25","stop_price":null,"time_in_force":"day"})";
constexpr const char* kLimitArgs =
    R"({"symbol":"AAPL","side":"buy","qty":10,"orderType":"limit","limitPrice":187.25,"tif":"day"})";

// The row the command returns: amounts become numbers (qty 10.0), "type" becomes order_type, and
// "live" tells which mode placed the order. The doubled braces are fmt escapes for literal braces.
std::string created_row(bool live) {
  return fmt::format(R"({{"id":"904837e3","symbol":"AAPL","side":"buy","qty":10.0,"order_type":"limit",)"
                     R"("status":"accepted","filled_qty":0.0,"limit_price":187.25,"stop_price":null,"live":{}}})",
                     live);
}

TEST_F(AlpacaOrderEntry, APaperOrderGoesToThePaperHostWithoutADialog) {
  both_pairs(true);
  paper.route("POST", "/v2/orders", fakes::Reply::json(200, kCreated));
  EXPECT_EQ(call("alpaca_place_order", kLimitArgs), ok(created_row(false)));
  EXPECT_TRUE(app.dialogs().empty());
  // The body sent to Alpaca has its keys in name order and every value as a text. orderType is
  // renamed "type", tif becomes time_in_force and limitPrice becomes limit_price.
  const fakes::ReceivedRequest r = paper.server.requests().at(0);
  EXPECT_EQ(r.target, "/v2/orders");
  EXPECT_EQ(r.body,
            R"({"limit_price":"187.25","qty":"10","side":"buy","symbol":"AAPL","time_in_force":"day","type":"limit"})");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("APCA-API-KEY-ID"), test::kPaperKey);
  EXPECT_EQ(live.server.request_count(), 0u);
}

// limit_price is sent whenever a price is given, even on a market order, and is dropped when it is
// null or absent. 1e-7 is written out as "0.0000001". tif is passed through unchecked ("IOC?" or
// empty), and a quote in the symbol stays escaped.
TEST_F(AlpacaOrderEntry, TheBodyHoldsStringsOnlyWithALimitPriceWheneverOneIsGiven) {
  const struct {
    const char* args;
    const char* body;
  } cases[] = {
      {R"({"symbol":"AAPL","side":"buy","qty":10,"orderType":"market","tif":"day"})",
       R"({"qty":"10","side":"buy","symbol":"AAPL","time_in_force":"day","type":"market"})"},
      {R"({"symbol":"AAPL","side":"sell","qty":0.5,"orderType":"market","limitPrice":null,"tif":"gtc"})",
       R"({"qty":"0.5","side":"sell","symbol":"AAPL","time_in_force":"gtc","type":"market"})"},
      {R"({"symbol":"AAPL","side":"buy","qty":1e-7,"orderType":"market","limitPrice":150,"tif":"IOC?"})",
       R"({"limit_price":"150","qty":"0.0000001","side":"buy","symbol":"AAPL","time_in_force":"IOC?","type":"market"})"},
      {R"({"symbol":"a\"b","side":"buy","qty":3,"orderType":"limit","limitPrice":0.1,"tif":""})",
       R"({"limit_price":"0.1","qty":"3","side":"buy","symbol":"a\"b","time_in_force":"","type":"limit"})"},
  };
  both_pairs(true);
  paper.route("POST", "/v2/orders", fakes::Reply::json(200, kCreated));
  for (const auto& c : cases) {
    EXPECT_TRUE(call("alpaca_place_order", c.args).ok) << c.args;
    EXPECT_EQ(paper.server.requests().back().body, c.body);
  }
}

// Every case fails before any request: side is matched case-sensitively ("Buy" fails), "stop" is
// not an accepted order type, qty must be above zero, and a limit order needs a price above zero.
// A missing tif fails in the router's own argument check.
TEST_F(AlpacaOrderEntry, BadArgumentsEndTheCommandBeforeAnyDialogOrRequest) {
  const struct {
    const char* args;
    const char* error;
  } cases[] = {
      {R"({"symbol":"AAPL","side":"Buy","qty":1,"orderType":"market","tif":"day"})", "invalid side"},
      {R"({"symbol":"AAPL","side":"buy","qty":1,"orderType":"stop","tif":"day"})", "invalid order type"},
      {R"({"symbol":"AAPL","side":"buy","qty":0,"orderType":"market","tif":"day"})", "invalid quantity"},
      {R"({"symbol":"AAPL","side":"buy","qty":1,"orderType":"limit","tif":"day"})", "invalid limit price"},
      {R"({"symbol":"AAPL","side":"buy","qty":1,"orderType":"limit","limitPrice":-2,"tif":"day"})",
       "invalid limit price"},
      {R"({"symbol":"AAPL","side":"buy","qty":1,"orderType":"market","limitPrice":-1,"tif":"day"})",
       "Invalid limit price"},
      {R"({"symbol":"AAPL","side":"buy","qty":1,"orderType":"market"})",
       "invalid args `tif` for command `alpaca_place_order`: command alpaca_place_order missing required key tif"},
  };
  both_pairs(true);
  for (const auto& c : cases) EXPECT_EQ(call("alpaca_place_order", c.args), error(c.error)) << c.args;
  EXPECT_EQ(sent(), 0u);
  EXPECT_TRUE(app.dialogs().empty());
}

// In live mode, Cancel, a closed dialog and no window each end the command with "Live order
// cancelled" after exactly one dialog, and nothing is sent. Each refusal gets a fresh world.
TEST_F(AlpacaOrderEntry, ALiveOrderIsSentOnlyAfterOk) {
  const DialogScript refusals[] = {DialogScript::Cancel, DialogScript::Closed, DialogScript::NoWindow};
  for (const DialogScript answer : refusals) {
    test::AlpacaWorld w;
    w.both_pairs(false);
    test::DialogApp answers({answer});
    EXPECT_EQ(w.call_with(answers, "alpaca_place_order", kLimitArgs), error("Live order cancelled"));
    EXPECT_EQ(answers.dialogs().size(), 1u);
    EXPECT_EQ(w.sent(), 0u);
  }

  both_pairs(false);
  live.route("POST", "/v2/orders", fakes::Reply::json(200, kCreated));
  test::DialogApp yes({DialogScript::Ok});
  EXPECT_EQ(call_with(yes, "alpaca_place_order", kLimitArgs), ok(created_row(true)));
  ASSERT_EQ(yes.dialogs().size(), 1u);
  EXPECT_EQ(yes.dialogs()[0].title, "Confirm live order");
  // The confirmation text is built from the side, the quantity and the symbol of the order.
  EXPECT_EQ(yes.dialogs()[0].message, "Place a LIVE buy order: 10 AAPL. This uses real money.");
  EXPECT_EQ(yes.dialogs()[0].kind, DialogKind::Warning);
  EXPECT_EQ(yes.dialogs()[0].buttons, DialogButtons::OkCancel);
  EXPECT_EQ(live.server.requests().at(0).header("APCA-API-KEY-ID"), test::kLiveKey);
  EXPECT_EQ(paper.server.request_count(), 0u);
}

// The dialog depends on the mode alone, so it is shown first. Only afterwards is the missing live
// pair found, which fails the command before any request.
TEST_F(AlpacaOrderEntry, LiveModeWithOnlyAPaperPairAsksFirstThenFindsNoAccount) {
  put_store(test::store_text(test::kPaperPair, "null", false));
  test::DialogApp yes({DialogScript::Ok});
  EXPECT_EQ(call_with(yes, "alpaca_place_order", kLimitArgs), error("No Alpaca account connected."));
  EXPECT_EQ(yes.dialogs().size(), 1u);
  EXPECT_EQ(sent(), 0u);
}

// The page switches to paper while the live dialog is open: the confirmed order still goes where the user was
// asked about, with that account's pair.
class SwitchingApp : public test::DialogApp {
 public:
  // Switches the mode from inside the dialog, before answering Ok, and ignores the result of the
  // switch.
  SwitchingApp(Context& ctx, bool to_paper) : test::DialogApp({DialogScript::Ok}), ctx_(ctx), to_paper_(to_paper) {}
  void show_message(MessageDialog dialog, DialogDone done) override {
    (void)alpaca_set_paper_mode(ctx_, to_paper_);
    test::DialogApp::show_message(std::move(dialog), std::move(done));
  }

 private:
  Context& ctx_;
  bool to_paper_;
};

// The mode is live when the dialog opens and paper by the time Ok arrives. The order still uses
// the live pair and host and carries live true, because the request is built from the credential
// copy read before the dialog.
TEST_F(AlpacaOrderEntry, TheModeThatDecidedTheDialogPicksThePairAndTheHost) {
  both_pairs(false);
  live.route("POST", "/v2/orders", fakes::Reply::json(200, kCreated));
  paper.route("POST", "/v2/orders", fakes::Reply::json(200, kCreated));
  SwitchingApp switching(ctx, true);
  EXPECT_EQ(call_with(switching, "alpaca_place_order", kLimitArgs), ok(created_row(true)));
  EXPECT_EQ(live.server.request_count(), 1u);
  EXPECT_EQ(paper.server.request_count(), 0u);
  // The switch made during the dialog stays in effect afterwards.
  EXPECT_EQ(call("alpaca_status"), ok(R"({"paper_connected":true,"live_connected":true,"paper_mode":true})"));
}

TEST_F(AlpacaOrderEntry, RefusalsAndRepliesOfTheOrderRead) {
  both_pairs(true);
  // A 403 wash-trade refusal is replaced by the app's own advice. A 422 passes Alpaca's message
  // through unchanged.
  paper.route("POST", "/v2/orders",
              fakes::Reply::json(403, R"({"code":40310000,"message":"potential wash trade detected. use complex orders"})"));
  EXPECT_EQ(call("alpaca_place_order", kLimitArgs), error("You have an open order on this symbol. Cancel it first."));
  paper.route("POST", "/v2/orders", fakes::Reply::json(422, R"({"code":42210000,"message":"qty must be integer"})"));
  EXPECT_EQ(call("alpaca_place_order", kLimitArgs), error("qty must be integer"));
  // A qty sent as a JSON number instead of a text fails decoding. Absent texts decode as empty
  // strings and absent amounts as 0.0, while null prices stay null.
  paper.route("POST", "/v2/orders", fakes::Reply::json(200, R"({"id":"1","qty":10})"));
  EXPECT_TRUE(call("alpaca_place_order", kLimitArgs).text.starts_with("error decoding response body: "));
  paper.route("POST", "/v2/orders",
              fakes::Reply::json(200, R"({"id":"2","qty":"10","filled_qty":"0","limit_price":null,"stop_price":null})"));
  EXPECT_EQ(call("alpaca_place_order", kLimitArgs),
            ok(R"({"id":"2","symbol":"","side":"","qty":10.0,"order_type":"","status":"","filled_qty":0.0,)"
               R"("limit_price":null,"stop_price":null,"live":false})"));
}

}  // namespace
}  // namespace dk
