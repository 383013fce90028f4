// Kraken order entry and the account rows through the commands against the Kraken fake: the parameters of place,
// cancel and close in Kraken's order, the live-order dialog (before the key check; none for demo or closing), the
// one credential copy an order uses, Kraken's refusal words, and the reply-to-row rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kraken/credentials.hpp"
#include "support.hpp"
#include "support/dialog_app.hpp"

namespace dk {
namespace {

using test::DialogScript;
using test::error;
using test::ok;

struct KrakenOrders : test::KrakenFixture {
  // Returns the bodies of calls that passed the fake's checks for one endpoint, in arrival order;
  // refused calls are not listed.
  std::vector<std::string> posted(const test::FakeKrakenFutures& fake, const std::string& endpoint) const {
    std::vector<std::string> out;
    for (const auto& c : fake.calls()) {
      if (c.endpoint == endpoint) out.push_back(c.post_data);
    }
    return out;
  }
};

// A limit buy of 2 PF_XBTUSD at 65000.5, reused by the dialog and credential-copy tests.
constexpr const char* kLimitBuy =
    R"({"symbol":"PF_XBTUSD","side":"buy","qty":2,"orderType":"limit","limitPrice":65000.5})";

TEST_F(KrakenOrders, DemoLimitOrderSendsKrakensParametersWithoutADialog) {
  stored_pair(true);
  test::DialogApp app;
  // The row takes id and status from sendStatus, and qty and limit_price from the request; symbol,
  // side and order_type stay empty.
  EXPECT_EQ(call("kraken_place_order", kLimitBuy, &app),
            ok(R"({"id":"ord-1","symbol":"","side":"","qty":2.0,"order_type":"","status":"placed","filled_qty":0.0,)"
               R"("limit_price":65000.5,"stop_price":null})"));
  EXPECT_TRUE(app.dialogs().empty());
  // Parameters go in the order orderType, symbol, side, size, limitPrice, with limit sent as lmt.
  EXPECT_EQ(posted(demo, "sendorder"),
            (std::vector<std::string>{"orderType=lmt&symbol=PF_XBTUSD&side=buy&size=2&limitPrice=65000.5"}));
  EXPECT_EQ(live.server.request_count(), 0u);
}

TEST_F(KrakenOrders, MarketOrderCarriesAGivenLimitPriceAndSmallSizesInPlainDigits) {
  stored_pair(true);
  test::DialogApp app;
  // market becomes mkt, and a given limitPrice is sent even for a market order. 1e-7 is written as
  // 0.0000001 rather than in exponent form, and without limitPrice the field is left out.
  EXPECT_TRUE(call("kraken_place_order",
                   R"({"symbol":"PF_ETHUSD","side":"sell","qty":1e-7,"orderType":"market","limitPrice":100})", &app)
                  .ok);
  EXPECT_TRUE(
      call("kraken_place_order", R"({"symbol":"PF_ETHUSD","side":"sell","qty":0.5,"orderType":"market"})", &app).ok);
  EXPECT_EQ(posted(demo, "sendorder"),
            (std::vector<std::string>{"orderType=mkt&symbol=PF_ETHUSD&side=sell&size=0.0000001&limitPrice=100",
                                      "orderType=mkt&symbol=PF_ETHUSD&side=sell&size=0.5"}));
}

TEST_F(KrakenOrders, LiveOrderAsksFirstAndOnlyOkSends) {
  struct Case {
    DialogScript answer;
    test::Answer result;
  };
  stored_pair(false);
  // Cancel, Closed and NoWindow each refuse the order. Only the Ok case sends, so the live fake
  // sees exactly one sendorder overall.
  for (const Case& c : {Case{DialogScript::Cancel, error("Live order cancelled")},
                        Case{DialogScript::Closed, error("Live order cancelled")},
                        Case{DialogScript::NoWindow, error("Live order cancelled")}, Case{DialogScript::Ok, ok("")}}) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    test::DialogApp app({c.answer});
    const test::Answer a = call("kraken_place_order", kLimitBuy, &app);
    EXPECT_EQ(a.ok, c.result.ok);
    // For the Ok case only success is checked, not the reply text.
    if (!c.result.ok) {
      EXPECT_EQ(a, c.result);
    }
    ASSERT_EQ(app.dialogs().size(), 1u);
    EXPECT_EQ(app.dialogs()[0].title, "Confirm live order");
    // The message is built from the request's side, qty and symbol.
    EXPECT_EQ(app.dialogs()[0].message,
              "Place a LIVE buy order: 2 PF_XBTUSD on Kraken Futures. Real money and leverage.");
    EXPECT_EQ(app.dialogs()[0].kind, DialogKind::Warning);
  }
  EXPECT_EQ(posted(live, "sendorder").size(), 1u);
  EXPECT_EQ(demo.server.request_count(), 0u);
}

TEST_F(KrakenOrders, TheArgumentCheckComesBeforeTheDialogAndTheDialogBeforeTheKeyCheck) {
  // Two Ok answers, one for each call below that gets as far as the dialog.
  test::DialogApp app({DialogScript::Ok, DialogScript::Ok});
  // Each entry breaks one argument rule: side is case-sensitive, stop is not an accepted type,
  // -0.0 is not a valid quantity, and a limit order refuses a limit price of 0. The qty 0 stop
  // order is refused for its type, so the type is checked before the quantity.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"symbol":"PF_XBTUSD","side":"Buy","qty":1,"orderType":"market"})", "invalid side"},
      {R"({"symbol":"PF_XBTUSD","side":"buy","qty":0,"orderType":"stop"})", "invalid order type"},
      {R"({"symbol":"PF_XBTUSD","side":"buy","qty":-0.0,"orderType":"limit"})", "invalid quantity"},
      {R"({"symbol":"PF_XBTUSD","side":"sell","qty":1,"orderType":"limit","limitPrice":0})", "invalid limit price"},
  };
  for (const auto& [args, text] : refused) EXPECT_EQ(call("kraken_place_order", args, &app), error(text)) << args;
  EXPECT_TRUE(app.dialogs().empty());
  // No keys stored (a live account by default): the dialog, then the signed request's own refusal.
  EXPECT_EQ(call("kraken_place_order", kLimitBuy, &app), error("No Kraken account connected."));
  EXPECT_EQ(app.dialogs().size(), 1u);
  // A market order with limit price 0 passes the check, is confirmed, then refused before sending.
  EXPECT_EQ(call("kraken_place_order",
                 R"({"symbol":"PF_XBTUSD","side":"buy","qty":1,"orderType":"market","limitPrice":0})", &app),
            error("Invalid limit price"));
  EXPECT_EQ(app.dialogs().size(), 2u);
  // None of the calls above reached either fake.
  EXPECT_EQ(signed_requests(), 0u);
}

// Answers the dialog with OK after switching the stored account to demo with another key, as a second window
// might while the first waits for the user.
class SwitchingApp : public test::DialogApp {
 public:
  // Scripts a single Ok answer for the one dialog an order shows.
  explicit SwitchingApp(Context& ctx) : DialogApp({DialogScript::Ok}), ctx_(ctx) {}
  void show_message(MessageDialog dialog, DialogDone done) override {
    // The switch is saved into the same context before the dialog is recorded and answered.
    kraken_save_creds(ctx_, "someone-elses-key", "c2VjcmV0", true);
    DialogApp::show_message(std::move(dialog), std::move(done));
  }

 private:
  Context& ctx_;
};

// The live fake accepts only the fixture's key, so its one accepted call proves the order was
// signed with the pair read before the dialog; the later status shows the switch itself took
// effect.
TEST_F(KrakenOrders, AnOrderUsesTheOneCredentialCopyThatDecidedTheDialog) {
  stored_pair(false);
  SwitchingApp app(ctx);
  EXPECT_TRUE(call("kraken_place_order", kLimitBuy, &app).ok);
  EXPECT_EQ(app.dialogs().size(), 1u);
  ASSERT_EQ(live.calls().size(), 1u);  // signed with the confirmed live key, sent to the live host
  EXPECT_EQ(demo.server.request_count(), 0u);
  EXPECT_EQ(call("kraken_status"), ok(R"({"connected":true,"demo":true})"));
}

TEST_F(KrakenOrders, AcknowledgementRules) {
  struct Case {
    const char* reply;
    test::Answer answer;
  };
  // These fields sit between id and status and are the same in every case: symbol, side and
  // order_type are empty, and qty is 1.0 from the request.
  const std::string tail = R"(,"symbol":"","side":"","qty":1.0,"order_type":"","status":)";
  // The cases show these rules. No sendStatus counts as placed with an empty id. An order_id that
  // is not a string gives an empty id. A status that is not a string counts as placed. filled and
  // partiallyFilled pass through, and the other status words shown become the error text.
  const std::vector<Case> cases = {
      {R"({"result":"success"})",
       ok(R"({"id":"")" + tail + R"("placed","filled_qty":0.0,"limit_price":null,"stop_price":null})")},
      {R"({"result":"success","sendStatus":{"order_id":7,"status":"filled"}})",
       ok(R"({"id":"")" + tail + R"("filled","filled_qty":0.0,"limit_price":null,"stop_price":null})")},
      {R"({"result":"success","sendStatus":{"order_id":"x9","status":"partiallyFilled"}})",
       ok(R"({"id":"x9")" + tail + R"("partiallyFilled","filled_qty":0.0,"limit_price":null,"stop_price":null})")},
      {R"({"result":"success","sendStatus":{"order_id":"x9","status":7}})",
       ok(R"({"id":"x9")" + tail + R"("placed","filled_qty":0.0,"limit_price":null,"stop_price":null})")},
      {R"({"result":"success","sendStatus":{"order_id":"x9","status":"insufficientAvailableFunds"}})",
       error("insufficientAvailableFunds")},
      {R"({"result":"success","sendStatus":{"status":"marketSuspended"}})", error("marketSuspended")},
      {R"({"result":"success","sendStatus":{"status":"cancelled"}})", error("cancelled")},
  };
  stored_pair(true);
  test::DialogApp app;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    live.reply("sendorder", fakes::Reply::json(200, c.reply));
    // Both fakes get the reply, so the case does not depend on which host the order goes to.
    demo.reply("sendorder", fakes::Reply::json(200, c.reply));
    EXPECT_EQ(call("kraken_place_order", R"({"symbol":"PF_XBTUSD","side":"buy","qty":1,"orderType":"market"})", &app),
              c.answer);
  }
}

TEST_F(KrakenOrders, CancelFailsUnlessKrakenSaysCancelled) {
  stored_pair(false);
  struct Case {
    const char* reply;
    test::Answer answer;
  };
  // A cancelled status, or no status at all whether or not cancelStatus is present, counts as
  // success; the other status words shown become the error text.
  for (const Case& c : {Case{R"({"result":"success","cancelStatus":{"status":"cancelled"}})", ok("null")},
                        Case{R"({"result":"success"})", ok("null")},
                        Case{R"({"result":"success","cancelStatus":{"order_id":"o"}})", ok("null")},
                        Case{R"({"result":"success","cancelStatus":{"status":"notFound"}})", error("notFound")},
                        Case{R"({"result":"success","cancelStatus":{"status":"filled"}})", error("filled")}}) {
    SCOPED_TRACE(c.reply);
    live.reply("cancelorder", fakes::Reply::json(200, c.reply));
    EXPECT_EQ(call("kraken_cancel_order", R"({"id":"o-1"})"), c.answer);
  }
  // The cancel body carries the id as order_id.
  EXPECT_EQ(posted(live, "cancelorder").front(), "order_id=o-1");
}

TEST_F(KrakenOrders, CloseFlattensTheFirstMatchingPositionWithoutADialog) {
  stored_pair(false);
  // Two PF_XBTUSD rows check that only the first match is closed: the short of 3 becomes a buy of
  // 3, and the long of 9 is ignored.
  live.reply("openpositions", fakes::Reply::json(200, R"({"result":"success","openPositions":[
      {"symbol":"PF_XBTUSD","side":"short","size":3,"price":65000},
      {"symbol":"PF_XBTUSD","side":"long","size":9},
      {"symbol":"PF_ETHUSD","side":"long","size":1.25},
      {"symbol":"PF_SOLUSD","side":"long","size":0}]})"));
  // Closing sends a market order on the opposite side with reduceOnly=true, and shows no dialog
  // although the account is live.
  EXPECT_EQ(call("kraken_close_position", R"({"symbol":"PF_XBTUSD"})"), ok("null"));
  EXPECT_EQ(call("kraken_close_position", R"({"symbol":"PF_ETHUSD"})"), ok("null"));
  // A position of size 0 answers null without sending an order, which is why only two bodies are
  // posted.
  EXPECT_EQ(call("kraken_close_position", R"({"symbol":"PF_SOLUSD"})"), ok("null"));
  // Symbols are matched case-sensitively.
  EXPECT_EQ(call("kraken_close_position", R"({"symbol":"pf_xbtusd"})"), error("No open position in pf_xbtusd"));
  EXPECT_EQ(posted(live, "sendorder"),
            (std::vector<std::string>{"orderType=mkt&symbol=PF_XBTUSD&side=buy&size=3&reduceOnly=true",
                                      "orderType=mkt&symbol=PF_ETHUSD&side=sell&size=1.25&reduceOnly=true"}));
  live.reply("sendorder",
             fakes::Reply::json(200, R"({"result":"success","sendStatus":{"status":"wouldNotReducePosition"}})"));
  // A refusal word in sendStatus becomes the close's error text.
  EXPECT_EQ(call("kraken_close_position", R"({"symbol":"PF_XBTUSD"})"), error("wouldNotReducePosition"));
  live.reply("openpositions", fakes::Reply::json(200, R"({"result":"success","openPositions":null})"));
  // A null position list makes the close fail instead of reading as empty.
  EXPECT_FALSE(call("kraken_close_position", R"({"symbol":"PF_XBTUSD"})").ok);
}

TEST_F(KrakenOrders, AccountPositionAndOrderRows) {
  stored_pair(false);
  struct Case {
    const char* command;
    const char* endpoint;
    const char* reply;
    test::Answer answer;
  };
  // Account values come from accounts.flex: portfolioValue, availableMargin and balanceValue
  // become equity, available_margin and balance. A non-string currency becomes USD, an empty one
  // is kept, and a number of the wrong type becomes 0. A SHORT side makes qty negative (size 2
  // gives -2.0), an unknown side keeps it positive, missing values become 0, and a reply without
  // openPositions lists nothing. An order's qty is unfilledSize plus filledSize, 3 + 1 = 4.0.
  const std::vector<Case> cases = {
      {"kraken_account", "accounts",
       R"({"accounts":{"flex":{"currency":"EUR","portfolioValue":10,"availableMargin":2.5,"balanceValue":-1,)"
       R"("pnl":3}}})",
       ok(R"({"currency":"EUR","equity":10.0,"available_margin":2.5,"balance":-1.0,"pnl":3.0})")},
      {"kraken_account", "accounts", R"({"accounts":{"flex":{"currency":5,"portfolioValue":"10"}}})",
       ok(R"({"currency":"USD","equity":0.0,"available_margin":0.0,"balance":0.0,"pnl":0.0})")},
      {"kraken_account", "accounts", R"({"accounts":{"flex":{"currency":""}}})",
       ok(R"({"currency":"","equity":0.0,"available_margin":0.0,"balance":0.0,"pnl":0.0})")},
      {"kraken_positions", "openpositions",
       R"({"openPositions":[{"symbol":"PF_XBTUSD","side":"SHORT","size":2,"price":1.5,"unrealizedPnl":-4,)"
       R"("unrealizedFunding":0.25},{"symbol":"PF_ETHUSD","side":"sideways","size":2}]})",
       ok(R"([{"symbol":"PF_XBTUSD","qty":-2.0,"side":"SHORT","avg_entry":1.5,"unrealized_pnl":-4.0,)"
          R"("unrealized_funding":0.25},{"symbol":"PF_ETHUSD","qty":2.0,"side":"sideways","avg_entry":0.0,)"
          R"("unrealized_pnl":0.0,"unrealized_funding":0.0}])")},
      {"kraken_positions", "openpositions", R"({"result":"success"})", ok("[]")},
      {"kraken_orders", "openorders",
       R"({"openOrders":[{"order_id":"a","symbol":"PF_XBTUSD","side":"buy","orderType":"lmt","status":"untouched",)"
       R"("unfilledSize":3,"filledSize":1,"limitPrice":60000}]})",
       ok(R"([{"id":"a","symbol":"PF_XBTUSD","side":"buy","qty":4.0,"order_type":"lmt","status":"untouched",)"
          R"("filled_qty":1.0,"limit_price":60000.0,"stop_price":null}])")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    live.reply(c.endpoint, fakes::Reply::json(200, c.reply));
    EXPECT_EQ(call(c.command), c.answer);
  }
  // Unlike the account row, the position rows are strict. A null or non-array list, a null size or
  // a non-string symbol fails the command, and so does an open order whose limitPrice is a string.
  for (const char* bad : {R"({"openPositions":null})", R"({"openPositions":[{"size":null}]})",
                          R"({"openPositions":[{"symbol":5}]})", R"({"openPositions":{}})"}) {
    live.reply("openpositions", fakes::Reply::json(200, bad));
    EXPECT_FALSE(call("kraken_positions").ok) << bad;
  }
  live.reply("openorders", fakes::Reply::json(200, R"({"openOrders":[{"limitPrice":"1"}]})"));
  EXPECT_FALSE(call("kraken_orders").ok);
}

}  // namespace
}  // namespace dk
