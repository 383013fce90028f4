// Single orders through the command: the body bytes of market, limit and stop orders, the action from the held
// position, the ACCEPTED and REJECTED lines, a 2xx reply that rejects, and input that is refused before any request.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support.hpp"
#include "tastytrade/order_checks.hpp"

namespace dk {
namespace {

using fakes::Reply;
using TastyOrders = test::TastyFixture;

// Builds the start of an order body, up to and including the comma after the legs array, so each
// case only appends its order-type, price and time-in-force keys. The quantity is passed as text,
// for example "2.0", because the test compares the serialized body byte for byte.
std::string leg(const std::string& action, const std::string& type, const std::string& qty, const std::string& symbol) {
  return R"({"legs":[{"action":")" + action + R"(","instrument-type":")" + type + R"(","quantity":)" + qty +
         R"(,"symbol":")" + symbol + R"("}],)";
}

// Each case sets the held positions, places one order, and checks four things: the POST target,
// its content type, the exact body and the single order log line. In these cases market orders go
// out as Day and limit and stop orders as GTC. A limit price is dropped from market and stop
// orders. The action closes only when the same symbol is held on the opposite side, even if the
// order is larger than the holding; a different contract month counts as not held.
TEST_F(TastyOrders, BodiesAndActions) {
  // The ES listing has one contract flagged active-month, so the product code "ES" resolves to
  // /ESZ6. The request list at the end shows this lookup happens once for both ES cases, and the
  // crypto pair and the "stock:" symbol make none.
  live.futures("ES", R"([{"symbol":"/ESZ6","streamer-symbol":"/ESZ26:XCME","active-month":true}])");
  struct Case {
    std::string name;
    std::string positions;
    std::string args;
    std::string body;
    std::string line;
  };
  const std::string aapl_long = test::FakeTasty::position("AAPL", "Equity", "10", "Long");
  const std::string aapl_short = test::FakeTasty::position("AAPL", "Equity", "3", "Short");
  // In the limit cases the price-effect follows the side: Credit for a sell, Debit for a buy. The
  // "stock:" prefix forces an equity, so "stock:ES" becomes equity ES rather than the future.
  const std::vector<Case> cases = {
      {"market buy, flat; a limit price is ignored", "[]",
       R"({"symbol":"AAPL","side":"buy","qty":2,"orderType":"market","limitPrice":185})",
       leg("Buy to Open", "Equity", "2.0", "AAPL") + R"("order-type":"Market","time-in-force":"Day"})",
       "INFO order ACCEPTED: buy 2 AAPL market (Equity, Buy to Open) status=Routed"},
      {"limit sell against a long position", "[" + aapl_long + "]",
       R"({"symbol":"AAPL","side":"sell","qty":10,"orderType":"limit","limitPrice":185.0,"stopPrice":null})",
       leg("Sell to Close", "Equity", "10.0", "AAPL") +
           R"("order-type":"Limit","price":"185","price-effect":"Credit","time-in-force":"GTC"})",
       "INFO order ACCEPTED: sell 10 AAPL limit (Equity, Sell to Close) status=Routed"},
      {"limit buy against a short position, more than held", "[" + aapl_short + "]",
       R"({"symbol":"AAPL","side":"buy","qty":5,"orderType":"limit","limitPrice":185.25})",
       leg("Buy to Close", "Equity", "5.0", "AAPL") +
           R"("order-type":"Limit","price":"185.25","price-effect":"Debit","time-in-force":"GTC"})",
       "INFO order ACCEPTED: buy 5 AAPL limit (Equity, Buy to Close) status=Routed"},
      {"sell while short opens", "[" + aapl_short + "]",
       R"({"symbol":"AAPL","side":"sell","qty":1,"orderType":"market"})",
       leg("Sell to Open", "Equity", "1.0", "AAPL") + R"("order-type":"Market","time-in-force":"Day"})",
       "INFO order ACCEPTED: sell 1 AAPL market (Equity, Sell to Open) status=Routed"},
      {"stop on a product code's front month; the limit price is ignored",
       "[" + test::FakeTasty::position("/ESZ6", "Future", "1", "Long") + "]",
       R"({"symbol":"ES","side":"sell","qty":1,"orderType":"stop","stopPrice":4500.25,"limitPrice":1})",
       leg("Sell to Close", "Future", "1.0", "/ESZ6") +
           R"("order-type":"Stop","stop-trigger":"4500.25","time-in-force":"GTC"})",
       "INFO order ACCEPTED: sell 1 /ESZ6 stop (Future, Sell to Close) status=Routed"},
      {"another contract month held", "[" + test::FakeTasty::position("/ESH7", "Future", "1", "Long") + "]",
       R"({"symbol":"ES","side":"sell","qty":1,"orderType":"market"})",
       leg("Sell to Open", "Future", "1.0", "/ESZ6") + R"("order-type":"Market","time-in-force":"Day"})",
       "INFO order ACCEPTED: sell 1 /ESZ6 market (Future, Sell to Open) status=Routed"},
      {"crypto pair, fractional quantity", "[]",
       R"({"symbol":"BTC/USD","side":"buy","qty":0.5,"orderType":"limit","limitPrice":0.0001})",
       leg("Buy to Open", "Cryptocurrency", "0.5", "BTC/USD") +
           R"("order-type":"Limit","price":"0.0001","price-effect":"Debit","time-in-force":"GTC"})",
       "INFO order ACCEPTED: buy 0.5 BTC/USD limit (Cryptocurrency, Buy to Open) status=Routed"},
      {"stock: names the equity", "[]", R"({"symbol":"stock:ES","side":"buy","qty":1,"orderType":"market"})",
       leg("Buy to Open", "Equity", "1.0", "ES") + R"("order-type":"Market","time-in-force":"Day"})",
       "INFO order ACCEPTED: buy 1 ES market (Equity, Buy to Open) status=Routed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Positions are replaced before every call; the request list checked after the loop shows they
    // are read afresh for each order.
    live.positions(c.positions);
    // The capture lives for one iteration only, so order_lines sees just this order's line.
    log::Capture capture;
    EXPECT_EQ(call("tasty_place_order", c.args), test::ok("null"));
    // last() is the most recent request, which is the order POST because the positions read comes
    // before it.
    const auto post = last();
    EXPECT_EQ(post.method + " " + post.target, "POST /accounts/5WT00001/orders");
    EXPECT_EQ(post.header("Content-Type"), "application/json");
    EXPECT_EQ(post.body, c.body);
    // Exactly one order line per order, with the symbol as resolved (for example /ESZ6, not ES).
    EXPECT_EQ(test::order_lines(capture), std::vector<std::string>{c.line});
  }
  // The account is found once; each order asks for the positions afresh; "AAPL" is looked up as a product code once.
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "GET /customers/me/accounts", "GET /instruments/futures?product-code%5B%5D=AAPL",
                           "GET /accounts/5WT00001/positions", "POST /accounts/5WT00001/orders",
                           "GET /accounts/5WT00001/positions", "POST /accounts/5WT00001/orders",
                           "GET /accounts/5WT00001/positions", "POST /accounts/5WT00001/orders",
                           "GET /accounts/5WT00001/positions", "POST /accounts/5WT00001/orders",
                           "GET /instruments/futures?product-code%5B%5D=ES", "GET /accounts/5WT00001/positions",
                           "POST /accounts/5WT00001/orders", "GET /accounts/5WT00001/positions",
                           "POST /accounts/5WT00001/orders", "GET /accounts/5WT00001/positions",
                           "POST /accounts/5WT00001/orders", "GET /accounts/5WT00001/positions",
                           "POST /accounts/5WT00001/orders"}));
}

// Every case must fail with its exact text and log no broker line; sent() after the loop shows
// that none of them made a request. side and orderType are matched case-sensitively, and
// stop_limit is not an order type. A limit order needs limitPrice even when a stopPrice is given,
// a stop order needs stopPrice, and "stock:" with nothing after it is an invalid symbol.
TEST_F(TastyOrders, InputIsCheckedBeforeAnyRequest) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"symbol":"AAPL","side":"Buy","qty":1,"orderType":"market"})", "invalid side"},
      {R"({"symbol":"AAPL","side":"BUY","qty":1,"orderType":"market"})", "invalid side"},
      {R"({"symbol":"AAPL","side":"","qty":1,"orderType":"market"})", "invalid side"},
      {R"({"symbol":"AAPL","side":"buy","qty":1,"orderType":"Limit","limitPrice":1})", "invalid order type"},
      {R"({"symbol":"AAPL","side":"buy","qty":1,"orderType":"MARKET"})", "invalid order type"},
      {R"({"symbol":"AAPL","side":"buy","qty":1,"orderType":"stop_limit","stopPrice":1})", "invalid order type"},
      {R"({"symbol":"AAPL","side":"buy","qty":0,"orderType":"market"})", "invalid quantity"},
      {R"({"symbol":"AAPL","side":"buy","qty":-2,"orderType":"market"})", "invalid quantity"},
      {R"({"symbol":"AAPL","side":"buy","qty":1,"orderType":"limit"})", "limit order without a price"},
      {R"({"symbol":"AAPL","side":"buy","qty":1,"orderType":"limit","stopPrice":5})", "limit order without a price"},
      {R"({"symbol":"AAPL","side":"buy","qty":1,"orderType":"limit","limitPrice":0})", "invalid limit price"},
      {R"({"symbol":"AAPL","side":"buy","qty":1,"orderType":"limit","limitPrice":-185})", "invalid limit price"},
      {R"({"symbol":"AAPL","side":"buy","qty":1,"orderType":"stop","limitPrice":5})",
       "stop order without a trigger price"},
      {R"({"symbol":"AAPL","side":"buy","qty":1,"orderType":"stop","stopPrice":0})", "invalid stop price"},
      {R"({"symbol":"","side":"buy","qty":1,"orderType":"market"})", "invalid symbol"},
      {R"({"symbol":"stock:","side":"buy","qty":1,"orderType":"market"})", "invalid symbol"},
  };
  for (const auto& [args, expected] : cases) {
    SCOPED_TRACE(args);
    log::Capture capture;
    EXPECT_EQ(call("tasty_place_order", args), test::error(expected));
    EXPECT_TRUE(test::tasty_lines(capture).empty());
  }
  // A missing qty fails earlier, in argument decoding, with the command's own argument error. Only
  // the start of that text is compared.
  EXPECT_TRUE(call("tasty_place_order", R"({"symbol":"AAPL","side":"buy","orderType":"market"})")
                  .text.starts_with("invalid args `qty` for command `tasty_place_order`"));
  // No request went out for any refused case.
  EXPECT_EQ(sent(), 0u);
}

// Direct checks of the validators the command uses. Zero, negative zero, negatives, both
// infinities and NaN are rejected by all three. Any finite positive value passes, from 1e-9 to
// 1e300, so no minimum step or upper bound applies. tasty_check_price takes separate texts for a
// missing and a bad value; the optional variant accepts an absent price.
TEST(TastyOrderChecks, NumbersThatNoOrderCanCarry) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // -0.0 compares equal to 0.0, and NaN compares false against everything. A check written as
  // "reject if <= 0" would let NaN through, so it is listed here and must be refused.
  for (double bad : {0.0, -0.0, -1.0, kInf, -kInf, kNaN}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(tasty_check_quantity(bad).error(), "invalid quantity");
    EXPECT_EQ(tasty_check_price(bad, "missing", "invalid").error(), "invalid");
    EXPECT_EQ(tasty_check_optional_price(bad, "invalid").error(), "invalid");
  }
  for (double good : {1e-9, 0.5, 1.0, 1e300}) {
    EXPECT_TRUE(tasty_check_quantity(good));
    EXPECT_TRUE(tasty_check_price(good, "missing", "invalid"));
  }
  // An absent required price yields the "missing" text, not the "invalid" one.
  EXPECT_EQ(tasty_check_price(std::nullopt, "missing", "invalid").error(), "missing");
  EXPECT_TRUE(tasty_check_optional_price(std::nullopt, "invalid"));
}

// The order reply alone decides the verdict. A Rejected status fails the command with its
// reject-reason, or with a fixed text when the reason is empty, and logs a WARN REJECTED line. A
// 2xx reply with no status, or with no body at all, still counts as accepted and logs status=?. A
// 422 fails with the message from the error body.
TEST_F(TastyOrders, TheBrokersVerdict) {
  struct Case {
    std::string name;
    Reply reply;
    test::Answer answer;
    std::string line;
  };
  // The description shared by every case: with no positions held, the crypto buy is Buy to Open.
  const std::string what = "buy 1 BTC/USD market (Cryptocurrency, Buy to Open)";
  const std::vector<Case> cases = {
      {"201 Rejected with a reason",
       Reply::json(201, R"({"data":{"order":{"status":"Rejected","reject-reason":"Insufficient buying power"}}})"),
       test::error("Insufficient buying power"), "WARN order REJECTED: " + what + " -> Insufficient buying power"},
      {"200 Rejected without a reason", Reply::json(200, R"({"data":{"order":{"status":"Rejected","reject-reason":""}}})"),
       test::error("tastytrade rejected the order"), "WARN order REJECTED: " + what + " -> tastytrade rejected the order"},
      {"201 without a status", Reply::json(201, R"({"data":{"order":{"id":5}}})"), test::ok("null"),
       "INFO order ACCEPTED: " + what + " status=?"},
      {"201 empty", Reply::json(201, ""), test::ok("null"), "INFO order ACCEPTED: " + what + " status=?"},
      {"201 Received", Reply::json(201, R"({"data":{"order":{"status":"Received"}}})"), test::ok("null"),
       "INFO order ACCEPTED: " + what + " status=Received"},
      {"422 with the broker's message",
       Reply::json(422, R"({"error":{"code":"preflight_check_failure","message":"Order quantity is too large"}})"),
       test::error("Order quantity is too large"), "WARN order REJECTED: " + what + " -> Order quantity is too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the fake's answer to the order POST for this case only.
    live.order_reply(c.reply);
    log::Capture capture;
    EXPECT_EQ(call("tasty_place_order", R"({"symbol":"BTC/USD","side":"buy","qty":1,"orderType":"market"})"),
              c.answer);
    EXPECT_EQ(test::order_lines(capture), std::vector<std::string>{c.line});
  }
}

// A failed positions read stops the order. The error text embeds the message from the failed
// reply, and no POST is ever made.
TEST_F(TastyOrders, AnOrderIsNotSentWhenThePositionCannotBeChecked) {
  live.route("GET", "/accounts/5WT00001/positions", Reply::json(500, R"({"error":{"message":"maintenance"}})"));
  EXPECT_EQ(call("tasty_place_order", R"({"symbol":"BTC/USD","side":"buy","qty":1,"orderType":"market"})"),
            test::error("couldn't verify your current position (maintenance); order not sent"));
  // Walks every request the live fake received to show none was a POST.
  for (const auto& r : live.server.requests()) EXPECT_NE(r.method, "POST");
}

}  // namespace
}  // namespace dk
