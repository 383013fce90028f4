// The open orders of the trading mode's account, cancelling one order and closing one position.
#include <gtest/gtest.h>

#include "support.hpp"

namespace dk {
namespace {

using test::error;
using test::ok;
using AlpacaOrders = test::AlpacaFixture;

// The second order has no client_order_id and no limit_price, and its type is "stop"; the absent
// price comes out as null in its row.
constexpr const char* kOpenOrders = R"([
  {"id":"61e69015-8549-4bfd-b9c3-01e75843f47d","client_order_id":"x","symbol":"AAPL","side":"buy","qty":"10",
   "type":"limit","status":"new","filled_qty":"0","limit_price":"187.25","stop_price":null},
  {"id":"b0b6dd9d-8b9b-48a9-ba46-b9d54906e415","symbol":"TSLA","side":"sell","qty":"2.5","type":"stop",
   "status":"accepted","filled_qty":"1","stop_price":"240"}])";

// Replaces every "LIVE" placeholder, searching again from the start each time. This terminates
// because neither "true" nor "false" contains "LIVE".
std::string with_live(std::string rows, const std::string& live) {
  for (std::size_t at; (at = rows.find("LIVE")) != std::string::npos;) rows.replace(at, 4, live);
  return rows;
}

// Both hosts give the same reply, so the two rows differ only in the live flag, and each host gets
// exactly one request, chosen by the mode.
TEST_F(AlpacaOrders, OpenOrdersOfEitherModeCarryThatModesLiveFlag) {
  paper.route("GET", "/v2/orders", fakes::Reply::json(200, kOpenOrders));
  live.route("GET", "/v2/orders", fakes::Reply::json(200, kOpenOrders));
  const std::string rows =
      R"([{"id":"61e69015-8549-4bfd-b9c3-01e75843f47d","symbol":"AAPL","side":"buy","qty":10.0,"order_type":"limit",)"
      R"("status":"new","filled_qty":0.0,"limit_price":187.25,"stop_price":null,"live":LIVE},)"
      R"({"id":"b0b6dd9d-8b9b-48a9-ba46-b9d54906e415","symbol":"TSLA","side":"sell","qty":2.5,"order_type":"stop",)"
      R"("status":"accepted","filled_qty":1.0,"limit_price":null,"stop_price":240.0,"live":LIVE}])";
  both_pairs(true);
  EXPECT_EQ(call("alpaca_orders"), ok(with_live(rows, "false")));
  EXPECT_EQ(call("alpaca_set_mode", R"({"paper":false})"), ok("null"));
  EXPECT_EQ(call("alpaca_orders"), ok(with_live(rows, "true")));
  // Alpaca's largest page, so that a long list of open orders is not cut at its default of 50.
  EXPECT_EQ(paper.targets(), std::vector<std::string>{"GET /v2/orders?status=open&limit=500"});
  EXPECT_EQ(live.targets(), std::vector<std::string>{"GET /v2/orders?status=open&limit=500"});
}

// Price texts "" and "soon" both read as 0.0, not null, and the last log line warns about "soon".
// Absent fields read as empty strings or 0.0.
TEST_F(AlpacaOrders, PriceTextsReadAsNumbersAndABadElementFailsTheList) {
  both_pairs(true);
  paper.route("GET", "/v2/orders",
              fakes::Reply::json(200, R"([{"id":"1","limit_price":"","stop_price":"soon","filled_qty":"0"}])"));
  EXPECT_EQ(call("alpaca_orders"),
            ok(R"([{"id":"1","symbol":"","side":"","qty":0.0,"order_type":"","status":"","filled_qty":0.0,)"
               R"("limit_price":0.0,"stop_price":0.0,"live":false}])"));
  EXPECT_EQ(test::alpaca_lines(capture).back(), "WARN unparseable number from Alpaca: soon — using 0");
  paper.route("GET", "/v2/orders", fakes::Reply::json(200, "[]"));
  EXPECT_EQ(call("alpaca_orders"), ok("[]"));
  // One bad element fails the whole list, and so does an object where an array is expected.
  paper.route("GET", "/v2/orders", fakes::Reply::json(200, R"([{"id":"1"},{"qty":3}])"));
  EXPECT_TRUE(call("alpaca_orders").text.starts_with("error decoding response body: "));
  paper.route("GET", "/v2/orders", fakes::Reply::json(200, R"({"orders":[]})"));
  EXPECT_TRUE(call("alpaca_orders").text.starts_with("error decoding response body: "));
}

// Ids and symbols are sent as a single encoded path segment ("/" as %2F, space as %20). Any
// success status answers null whatever the body holds: JSON, an empty 204 or text that is not
// JSON.
TEST_F(AlpacaOrders, CancelAndCloseDeleteOneEncodedMemberAndAnswerNullWhateverTheBody) {
  both_pairs(false);
  live.route("DELETE", "/v2/orders/61e69015-8549-4bfd", fakes::Reply::json(200, R"({"whatever":1})"));
  live.route("DELETE", "/v2/orders/a%2Fb%20c", fakes::Reply::text(204, ""));
  live.route("DELETE", "/v2/positions/BRK%2FB", fakes::Reply::json(200, R"({"id":"order"})"));
  live.route("DELETE", "/v2/positions/AAPL", fakes::Reply::json(200, "not json"));
  EXPECT_EQ(call("alpaca_cancel_order", R"({"id":"61e69015-8549-4bfd"})"), ok("null"));
  EXPECT_EQ(call("alpaca_cancel_order", R"({"id":"a/b c"})"), ok("null"));
  EXPECT_EQ(call("alpaca_close_position", R"({"symbol":"BRK/B"})"), ok("null"));
  EXPECT_EQ(call("alpaca_close_position", R"({"symbol":"AAPL"})"), ok("null"));
  EXPECT_EQ(live.targets(), (std::vector<std::string>{"DELETE /v2/orders/61e69015-8549-4bfd",
                                                      "DELETE /v2/orders/a%2Fb%20c", "DELETE /v2/positions/BRK%2FB",
                                                      "DELETE /v2/positions/AAPL"}));
  // A 422 refusal of a cancel passes Alpaca's message through.
  live.route("DELETE", "/v2/orders/gone", fakes::Reply::json(422, R"({"code":42210000,"message":"order is not cancelable"})"));
  EXPECT_EQ(call("alpaca_cancel_order", R"({"id":"gone"})"), error("order is not cancelable"));
}

// A DELETE of /v2/orders or /v2/positions itself cancels every order or closes every position at Alpaca.
TEST_F(AlpacaOrders, AnEmptyOrDotIdOrSymbolMakesNoRequestAtAll) {
  both_pairs(false);
  live.route("DELETE", "/v2/orders", fakes::Reply::json(207, "[]"));
  live.route("DELETE", "/v2/positions", fakes::Reply::json(207, "[]"));
  live.route("DELETE", "/v2/orders/", fakes::Reply::json(207, "[]"));
  live.route("DELETE", "/v2/positions/", fakes::Reply::json(207, "[]"));
  // "", "." and ".." are rejected locally as an invalid id or symbol, since such a path would
  // reach the collection itself, which the routes above would accept.
  for (const char* bad : {"", ".", ".."}) {
    EXPECT_EQ(call("alpaca_cancel_order", std::string(R"({"id":")") + bad + R"("})"), error("invalid order id"));
    EXPECT_EQ(call("alpaca_close_position", std::string(R"({"symbol":")") + bad + R"("})"), error("invalid symbol"));
  }
  EXPECT_EQ(sent(), 0u);
  // Three dots are an ordinary segment.
  live.route("DELETE", "/v2/orders/...", fakes::Reply::text(404, ""));
  // An error status without a body is reported as "Alpaca returned" followed by the status code
  // and its reason phrase.
  EXPECT_EQ(call("alpaca_cancel_order", R"({"id":"..."})"), error("Alpaca returned 404 Not Found"));
}

}  // namespace
}  // namespace dk
