// The Coinbase order commands against the brokerage fake: the open orders over every page, the order and cancel
// bodies, the product of a chart symbol, the shared argument check before anything is sent, and the two
// acceptance rules (an order is placed only when the reply says "success": true and refused only when it says false,
// a cancel is done only when its first result says true).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "coinbase/cb_orders.hpp"
#include "coinbase/cb_replies.hpp"
#include "support.hpp"

namespace dk {
namespace {

using fakes::Reply;
using CoinbaseOrders = test::CoinbaseFixture;

// A reply that accepts the order. Tests that care only about arguments route to it.
constexpr const char* kPlaced = R"({"success":true,"success_response":{"order_id":"o-1"}})";

// The body sent without its client order id, which is checked apart.
std::string without_id(const std::string& body, std::string* id = nullptr) {
  // Replaces the random client_order_id with the fixed text "ID", so that the request body can be
  // compared as fixed text. The real id is handed back through the pointer for separate checks. A
  // body with no such key is returned unchanged.
  json::Value v = json::Value::parse(body).value();
  const json::Value* given = v.find("client_order_id");
  if (given == nullptr) return body;
  if (id != nullptr) *id = given->as_string();
  v.set("client_order_id", "ID");
  return v.dump();
}

// Traced: a limit_limit_gtd order and a market order with a numeric base_size are read, and the
// sides are lowercased. Order c keeps its place, with 0.0 for its unreadable size and its missing
// price. Order d (no side), e (stop-limit configuration), f (no configuration) and the numeric
// order_id 7 are left out of the list.
TEST_F(CoinbaseOrders, OpenOrdersAreReadOverEveryPage) {
  server.on("GET", std::string(test::kBrokerage) + "/orders/historical/batch", [](const fakes::ReceivedRequest& r) {
    if (r.target.ends_with("order_status=OPEN")) {
      return Reply::json(200, R"({"orders":[
        {"order_id":"a","product_id":"BTC-USD","side":"SELL",
         "order_configuration":{"limit_limit_gtd":{"base_size":"0.5","limit_price":"70000.5","end_time":"x"}}},
        {"order_id":"b","product_id":"ETH-USD","side":"BUY",
         "order_configuration":{"market_market_ioc":{"base_size":2}}},
        {"order_id":"c","product_id":"SOL-USD","side":"BUY",
         "order_configuration":{"limit_limit_gtc":{"base_size":"x"}}},
        {"order_id":"d","product_id":"SOL-USD",
         "order_configuration":{"limit_limit_gtc":{"base_size":"1","limit_price":"1"}}},
        {"order_id":"e","product_id":"SOL-USD","side":"BUY",
         "order_configuration":{"stop_limit_stop_limit_gtc":{"base_size":"1","limit_price":"1"}}},
        {"order_id":"f","product_id":"SOL-USD","side":"BUY"},
        {"order_id":7,"product_id":"SOL-USD","side":"BUY","order_configuration":{"market_market_ioc":{}}}
      ],"has_next":true,"cursor":"next"})");
    }
    return Reply::json(200, R"({"orders":[{"order_id":"g","product_id":"BTC-USD","side":"buy",
        "order_configuration":{"limit_limit_gtc":{"base_size":"0.1","limit_price":"60000"}}}],"has_next":false})");
  });
  EXPECT_EQ(call("cb_orders"),
            test::ok(R"([{"id":"a","product":"BTC-USD","side":"sell","qty":0.5,"limit_price":70000.5},)"
                     R"({"id":"b","product":"ETH-USD","side":"buy","qty":2.0,"limit_price":null},)"
                     R"({"id":"c","product":"SOL-USD","side":"buy","qty":0.0,"limit_price":0.0},)"
                     R"({"id":"g","product":"BTC-USD","side":"buy","qty":0.1,"limit_price":60000.0}])"));
  // The first page is asked for with order_status=OPEN only. The next adds the cursor from
  // has_next:true, and has_next:false ends the walk.
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "GET /api/v3/brokerage/orders/historical/batch?order_status=OPEN",
                           "GET /api/v3/brokerage/orders/historical/batch?order_status=OPEN&cursor=next"}));
}

// A market order sends only base_size and ignores the limit price "100". A limit order is sent as
// limit_limit_gtc. The side is uppercased, the chart symbol becomes a product id, and the quantity
// "1e-7" is written as "0.0000001".
TEST_F(CoinbaseOrders, OrdersAreSentAsMarketOrGoodTillCancelledLimit) {
  route("POST", "/orders", Reply::json(200, kPlaced));
  struct Case {
    std::string symbol, side, qty, type, limit;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"PF_XBTUSD", "buy", "0.25", "market", "100",
       R"({"client_order_id":"ID","order_configuration":{"market_market_ioc":{"base_size":"0.25"}},)"
       R"("product_id":"BTC-USD","side":"BUY"})"},
      {"ETH", "sell", "0.0001", "limit", "65000",
       R"({"client_order_id":"ID","order_configuration":{"limit_limit_gtc":{"base_size":"0.0001",)"
       R"("limit_price":"65000"}},"product_id":"ETH-USD","side":"SELL"})"},
      {"SOL", "buy", "2", "limit", "0.0000001",
       R"({"client_order_id":"ID","order_configuration":{"limit_limit_gtc":{"base_size":"2",)"
       R"("limit_price":"0.0000001"}},"product_id":"SOL-USD","side":"BUY"})"},
      {"BTC", "sell", "1e-7", "market", "null",
       R"({"client_order_id":"ID","order_configuration":{"market_market_ioc":{"base_size":"0.0000001"}},)"
       R"("product_id":"BTC-USD","side":"SELL"})"},
  };
  std::set<std::string> ids;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(place(c.symbol, c.side, c.qty, c.type, c.limit), test::ok("null"));
    std::string id;
    EXPECT_EQ(without_id(server.requests().back().body, &id), c.body);
    EXPECT_EQ(server.requests().back().target, "/api/v3/brokerage/orders");
    // Each client order id is 32 lowercase hex characters, and the set check below shows that all
    // four orders got different ids.
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), cases.size());
}

// PF_XBTUSD, XBT and PF_ETHUSD show that the PF_ prefix and the USD suffix are dropped, XBT
// becomes BTC, and "-USD" is then appended. "pf_xbtusd" and "PF_US" are left whole, so the match
// is case-sensitive and needs both the prefix and the suffix. PF_USD leaves an empty base, giving
// "-USD". An id that is already a product id gets a second "-USD".
TEST_F(CoinbaseOrders, ProductIds) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"PF_XBTUSD", "BTC-USD"}, {"XBT", "BTC-USD"},          {"PF_ETHUSD", "ETH-USD"}, {"ETH", "ETH-USD"},
      {"PF_USD", "-USD"},       {"pf_xbtusd", "pf_xbtusd-USD"}, {"BTC-USD", "BTC-USD-USD"}, {"PF_US", "PF_US-USD"},
  };
  for (const auto& [symbol, product] : cases) EXPECT_EQ(coinbase_product_id(symbol), product) << symbol;
}

// The check order matches the broker validator: side, type, quantity, then price. Here, though, a
// limit order with no price answers "limit order without a price".
TEST_F(CoinbaseOrders, TheArgumentCheckComesFirstAndNothingIsSent) {
  route("POST", "/orders", Reply::json(200, kPlaced));
  struct Case {
    std::string side, qty, type, limit;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"Sell", "1", "market", "null", "invalid side"},
      {"SELL", "1", "market", "null", "invalid side"},
      {"", "1", "market", "null", "invalid side"},
      {"hold", "1", "stop", "1", "invalid side"},
      {"buy", "0", "stop", "100", "invalid order type"},
      {"buy", "1", "Market", "null", "invalid order type"},
      {"buy", "0", "market", "null", "invalid quantity"},
      {"sell", "-0.5", "market", "null", "invalid quantity"},
      {"buy", "0", "limit", "null", "invalid quantity"},
      {"buy", "1", "limit", "null", "limit order without a price"},
      {"buy", "1", "limit", "0", "invalid limit price"},
      {"buy", "1", "limit", "-3", "invalid limit price"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side + " " + c.qty + " " + c.type + " " + c.limit);
    EXPECT_EQ(place("BTC", c.side, c.qty, c.type, c.limit), test::error(c.error));
  }
  EXPECT_EQ(server.request_count(), 0u);
  // A market order does not look at the price.
  EXPECT_EQ(place("BTC", "buy", "1", "market", "-5"), test::ok("null"));
  EXPECT_EQ(server.request_count(), 1u);
}

// Only "success": false refuses an order; a reply that neither confirms nor refuses must not read as a refusal,
// since the order may stand and the trader would place it twice.
TEST_F(CoinbaseOrders, AnOrderIsPlacedOnlyWhenTheReplySaysSuccessAndRefusedOnlyWhenItSaysFailure) {
  struct Case {
    std::string reply;
    test::Answer answer;
  };
  const test::Answer unknown = test::error(
      "Coinbase did not say whether the order was placed; check the open orders before placing it again");
  // Only a boolean true places the order. A string "true", a null, a missing "success" or a
  // non-object body all answer with the unknown-outcome text. With "success": false, a string
  // error_response.message is returned, even an empty one; otherwise the fixed rejection text is
  // used.
  const std::vector<Case> cases = {
      {kPlaced, test::ok("null")},
      {R"({"success_response":{"order_id":"o-1"}})", unknown},
      {R"({"success":"true"})", unknown},
      {R"({"success":null,"error_response":{"message":7}})", unknown},
      {R"({"error_response":{"message":"Insufficient balance in source account"}})", unknown},
      {R"([])", unknown},
      {R"({"success":false})", test::error("Coinbase rejected the order")},
      {R"({"success":false,"error_response":{"message":""}})", test::error("")},
      {R"({"success":false,"error_response":{"message":"Insufficient balance in source account"}})",
       test::error("Insufficient balance in source account")},
      {R"({"success":false,"error_response":{"message":7}})", test::error("Coinbase rejected the order")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    route("POST", "/orders", Reply::json(200, c.reply));
    EXPECT_EQ(place("BTC", "buy", "1", "market"), c.answer);
  }
  // A refused HTTP status uses the reply's top-level message instead of the success rule.
  route("POST", "/orders", Reply::json(400, R"({"error":"INVALID_ARGUMENT","message":"bad size"})"));
  EXPECT_EQ(place("BTC", "buy", "1", "market"), test::error("bad size"));
}

TEST_F(CoinbaseOrders, ACancelIsDoneOnlyWhenItsFirstResultSaysSuccess) {
  struct Case {
    std::string reply;
    test::Answer answer;
  };
  // Only a boolean true in the first result counts as done. A missing or empty results array, or a
  // string "true", gives "cancel failed". A string failure_reason is returned as given, even an
  // empty one.
  const std::vector<Case> cases = {
      {R"({"results":[{"success":true,"order_id":"abc"}]})", test::ok("null")},
      {R"({})", test::error("cancel failed")},
      {R"({"results":[]})", test::error("cancel failed")},
      {R"({"results":[{"success":"true"}]})", test::error("cancel failed")},
      {R"({"results":[{"success":false,"failure_reason":"UNKNOWN_CANCEL_ORDER"}]})",
       test::error("UNKNOWN_CANCEL_ORDER")},
      {R"({"results":[{"failure_reason":""}]})", test::error("")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    route("POST", "/orders/batch_cancel", Reply::json(200, c.reply));
    EXPECT_EQ(call("cb_cancel_order", R"({"id":"abc"})"), c.answer);
    EXPECT_EQ(server.requests().back().body, R"({"order_ids":["abc"]})");
  }
  route("POST", "/orders/batch_cancel", Reply::json(200, R"({"results":[{"success":true}]})"));
  // The id is JSON-escaped in the body: the quote is escaped and the slash is left as it is.
  EXPECT_EQ(call("cb_cancel_order", R"({"id":"a\"b/c"})"), test::ok("null"));
  EXPECT_EQ(server.requests().back().body, R"({"order_ids":["a\"b/c"]})");
}

TEST_F(CoinbaseOrders, ARandomSourceThatFailsSendsNothing) {
  CoinbaseOptions o = coinbase_options(ctx);
  // The client order id is made before sending, so a failing random source returns its own text
  // and no request leaves.
  o.random_bytes = [](unsigned char*, std::size_t) -> Result<void> { return fail("random source: no entropy"); };
  set_coinbase_options(ctx, o);
  route("POST", "/orders", Reply::json(200, kPlaced));
  EXPECT_EQ(place("BTC", "buy", "1", "market"), test::error("random source: no entropy"));
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(CoinbaseOrders, MalformedArgumentsFailBeforeAnythingIsSent) {
  // A string qty fails argument decoding, and a cancel with no id fails too; neither reaches the
  // server.
  EXPECT_FALSE(call("cb_place_order", R"({"symbol":"BTC","side":"buy","qty":"1","orderType":"market"})").ok);
  EXPECT_FALSE(call("cb_cancel_order", "{}").ok);
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace dk
