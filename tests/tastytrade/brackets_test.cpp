// Brackets (OCO, take-profit only, stop-loss only), closing a position, and cancelling by id, through the commands.
#include <gtest/gtest.h>

#include "support.hpp"

namespace dk {
namespace {

using fakes::Reply;
using TastyBrackets = test::TastyFixture;

// Builds the start of an order body, through the comma after the legs array, and callers append
// the order-type fields and the closing brace. Keys are in alphabetical order and qty is placed
// unquoted, because bodies are compared byte for byte.
std::string leg(const std::string& action, const std::string& type, const std::string& qty, const std::string& symbol) {
  return R"({"legs":[{"action":")" + action + R"(","instrument-type":")" + type + R"(","quantity":)" + qty +
         R"(,"symbol":")" + symbol + R"("}],)";
}

TEST_F(TastyBrackets, Brackets) {
  live.crypto("[]");
  // A 10-unit long and a 2-unit short of the same pair cover both exit sides.
  const std::string btc_long = test::FakeTasty::position("BTC/USD", "Cryptocurrency", "10", "Long");
  const std::string btc_short = test::FakeTasty::position("BTC/USD", "Cryptocurrency", "2", "Short");
  struct Case {
    std::string name;
    std::string positions;
    std::string args;
    std::string target;
    std::string body;
    std::string line;
  };
  const std::string sell_leg = leg("Sell to Close", "Cryptocurrency", "10.0", "BTC/USD");
  // With both tp and sl, one OCO goes to complex-orders: the Limit leg first, then the Stop. A
  // single exit goes to the orders path. Selling gives a Credit price effect and buying a Debit
  // one; the Stop leg has none. Prices keep their given text ("190", "0.00001"). A quantity of 12
  // against a held 10 is still sent. Logged prices use Some/None and forms like 1e-5.
  const std::vector<Case> cases = {
      {"both exits of a long position as one OCO, the limit first", "[" + btc_long + "]",
       R"({"symbol":"BTC/USD","exitSide":"sell","qty":10,"tp":190,"sl":180.5})", "/accounts/5WT00001/complex-orders",
       R"({"orders":[)" + sell_leg + R"("order-type":"Limit","price":"190","price-effect":"Credit","time-in-force":"GTC"},)" +
           sell_leg + R"("order-type":"Stop","stop-trigger":"180.5","time-in-force":"GTC"}],"type":"OCO"})",
       "INFO bracket ACCEPTED: BTC/USD tp=Some(190.0) sl=Some(180.5) (Sell to Close 10)"},
      {"a short position is bought back", "[" + btc_short + "]",
       R"({"symbol":"BTC/USD","exitSide":"buy","qty":2,"tp":150.25,"sl":210})", "/accounts/5WT00001/complex-orders",
       R"({"orders":[)" + leg("Buy to Close", "Cryptocurrency", "2.0", "BTC/USD") +
           R"("order-type":"Limit","price":"150.25","price-effect":"Debit","time-in-force":"GTC"},)" +
           leg("Buy to Close", "Cryptocurrency", "2.0", "BTC/USD") +
           R"("order-type":"Stop","stop-trigger":"210","time-in-force":"GTC"}],"type":"OCO"})",
       "INFO bracket ACCEPTED: BTC/USD tp=Some(150.25) sl=Some(210.0) (Buy to Close 2)"},
      {"take-profit only goes through the single-order path", "[" + btc_long + "]",
       R"({"symbol":"BTC/USD","exitSide":"sell","qty":10,"tp":190,"sl":null})", "/accounts/5WT00001/orders",
       sell_leg + R"("order-type":"Limit","price":"190","price-effect":"Credit","time-in-force":"GTC"})",
       "INFO order ACCEPTED: BTC/USD tp=Some(190.0) sl=None (Sell to Close 10) status=Routed"},
      {"stop-loss only, a quantity above the held one", "[" + btc_long + "]",
       R"({"symbol":"BTC/USD","exitSide":"sell","qty":12,"sl":0.00001})", "/accounts/5WT00001/orders",
       leg("Sell to Close", "Cryptocurrency", "12.0", "BTC/USD") +
           R"("order-type":"Stop","stop-trigger":"0.00001","time-in-force":"GTC"})",
       "INFO order ACCEPTED: BTC/USD tp=None sl=Some(1e-5) (Sell to Close 12) status=Routed"},
  };
  // Positions are reset for each case, and the capture keeps only that case's log lines.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    live.positions(c.positions);
    log::Capture capture;
    EXPECT_EQ(call("tasty_place_bracket", c.args), test::ok("null"));
    // The last request must be the POST, with the exact expected target and body.
    const auto post = last();
    EXPECT_EQ(post.method + " " + post.target, "POST " + c.target);
    EXPECT_EQ(post.body, c.body);
    EXPECT_EQ(test::order_lines(capture), std::vector<std::string>{c.line});
  }
}

// A 2-unit short is held for every case. The first six cases fail or return before any request: a
// missing or null tp and sl return null. "Buy" is refused because the side check is
// case-sensitive. A zero quantity, a zero tp, a negative sl and an empty symbol are each refused.
TEST_F(TastyBrackets, RefusedBrackets) {
  live.positions("[" + test::FakeTasty::position("BTC/USD", "Cryptocurrency", "2", "Short") + "]");
  struct Case {
    std::string args;
    test::Answer answer;
    std::size_t requests;
  };
  const std::vector<Case> cases = {
      {R"({"symbol":"BTC/USD","exitSide":"sell","qty":1})", test::ok("null"), 0},
      {R"({"symbol":"BTC/USD","exitSide":"sell","qty":1,"tp":null,"sl":null})", test::ok("null"), 0},
      {R"({"symbol":"BTC/USD","exitSide":"Buy","qty":1,"tp":1})", test::error("invalid side"), 0},
      {R"({"symbol":"BTC/USD","exitSide":"sell","qty":0,"tp":1})", test::error("invalid quantity"), 0},
      {R"({"symbol":"BTC/USD","exitSide":"sell","qty":1,"tp":0,"sl":1})", test::error("invalid take-profit"), 0},
      {R"({"symbol":"BTC/USD","exitSide":"sell","qty":1,"tp":1,"sl":-1})", test::error("invalid stop-loss"), 0},
      {R"({"symbol":"","exitSide":"sell","qty":1,"tp":1})", test::error("invalid symbol"), 0},
      // Selling against a short position would open one: refused after the checks, nothing posted.
      {R"({"symbol":"BTC/USD","exitSide":"sell","qty":1,"tp":1,"sl":2})",
       test::error("no open BTC/USD position to bracket; nothing sent"), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::size_t before = sent();
    log::Capture capture;
    EXPECT_EQ(call("tasty_place_bracket", c.args), c.answer);
    EXPECT_EQ(sent(), before + c.requests);
    // A refused or empty bracket writes no order log line.
    EXPECT_TRUE(test::order_lines(capture).empty());
  }
  for (const auto& r : live.server.requests()) EXPECT_NE(r.method, "POST");

  // A matching long position now lets the OCO go out. The 422 reply's message becomes the error
  // and is logged as a WARN REJECTED line.
  live.positions("[" + test::FakeTasty::position("BTC/USD", "Cryptocurrency", "2", "Long") + "]");
  live.complex_reply(Reply::json(422, R"({"error":{"message":"Invalid OCO"}})"));
  log::Capture capture;
  EXPECT_EQ(call("tasty_place_bracket", R"({"symbol":"BTC/USD","exitSide":"sell","qty":2,"tp":3,"sl":1})"),
            test::error("Invalid OCO"));
  EXPECT_EQ(test::order_lines(capture),
            std::vector<std::string>{"WARN bracket REJECTED: BTC/USD tp=Some(3.0) sl=Some(1.0) (Sell to Close 2) -> Invalid OCO"});
}

// Closing sends a Market Day order for the whole position: Buy to Close for a short, Sell to Close
// for a long. The position's instrument type is used when given. Without one, "BTC/USD" is sent as
// Cryptocurrency, "/CLF7" as Future and "MSFT" as Equity.
TEST_F(TastyBrackets, Close) {
  struct Case {
    std::string name;
    std::string position;
    std::string symbol;
    std::string body;
    std::string line;
  };
  const std::string market = R"("order-type":"Market","time-in-force":"Day"})";
  const std::vector<Case> cases = {
      {"short equity", test::FakeTasty::position("AAPL", "Equity", "2", "Short"), "AAPL",
       leg("Buy to Close", "Equity", "2.0", "AAPL") + market, "INFO order ACCEPTED: flatten 2 AAPL status=Routed"},
      {"long future", test::FakeTasty::position("/ESZ6", "Future", "1", "Long"), "/ESZ6",
       leg("Sell to Close", "Future", "1.0", "/ESZ6") + market, "INFO order ACCEPTED: flatten 1 /ESZ6 status=Routed"},
      {"an option closes as an equity option", test::FakeTasty::position("SPY   261218C00450000", "Equity Option", "3", "Long"),
       "SPY   261218C00450000", leg("Sell to Close", "Equity Option", "3.0", "SPY   261218C00450000") + market,
       "INFO order ACCEPTED: flatten 3 SPY   261218C00450000 status=Routed"},
      {"no type given: a crypto pair", R"({"symbol":"BTC/USD","quantity":"0.5","quantity-direction":"Long"})",
       "BTC/USD", leg("Sell to Close", "Cryptocurrency", "0.5", "BTC/USD") + market,
       "INFO order ACCEPTED: flatten 0.5 BTC/USD status=Routed"},
      {"no type given: a future", R"({"symbol":"/CLF7","quantity":"1","quantity-direction":"Short"})", "/CLF7",
       leg("Buy to Close", "Future", "1.0", "/CLF7") + market, "INFO order ACCEPTED: flatten 1 /CLF7 status=Routed"},
      {"no type given: an equity", R"({"symbol":"MSFT","quantity":"4","quantity-direction":"Long"})", "MSFT",
       leg("Sell to Close", "Equity", "4.0", "MSFT") + market, "INFO order ACCEPTED: flatten 4 MSFT status=Routed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An unrelated OTHER position comes first, so the close must pick the position by its symbol.
    live.positions("[" + test::FakeTasty::position("OTHER", "Equity", "9", "Long") + "," + c.position + "]");
    log::Capture capture;
    EXPECT_EQ(call("tasty_close_position", R"({"symbol":")" + c.symbol + R"("})"), test::ok("null"));
    const auto post = last();
    EXPECT_EQ(post.method + " " + post.target, "POST /accounts/5WT00001/orders");
    EXPECT_EQ(post.body, c.body);
    EXPECT_EQ(test::order_lines(capture), std::vector<std::string>{c.line});
  }
}

TEST_F(TastyBrackets, CloseWithoutAPositionSendsNothing) {
  live.positions("[" + test::FakeTasty::position("AAPL", "Equity", "2", "Long") + "]");
  log::Capture capture;
  // Symbols must match exactly: "aapl" and "stock:AAPL" find no position, return null and post
  // nothing. Only the empty symbol is an error.
  EXPECT_EQ(call("tasty_close_position", R"({"symbol":"aapl"})"), test::ok("null"));
  EXPECT_EQ(call("tasty_close_position", R"({"symbol":"stock:AAPL"})"), test::ok("null"));
  EXPECT_EQ(call("tasty_close_position", R"({"symbol":""})"), test::error("invalid symbol"));
  EXPECT_TRUE(test::order_lines(capture).empty());
  for (const auto& r : live.server.requests()) EXPECT_NE(r.method, "POST");
  // A failing positions request surfaces its message instead of being treated as no position.
  live.route("GET", "/accounts/5WT00001/positions", Reply::json(500, R"({"error":{"message":"maintenance"}})"));
  EXPECT_EQ(call("tasty_close_position", R"({"symbol":"AAPL"})"), test::error("maintenance"));
}

TEST_F(TastyBrackets, Cancel) {
  EXPECT_EQ(call("tasty_cancel_order", R"({"id":"4242"})"), test::ok("null"));
  EXPECT_EQ(last().method + " " + last().target, "DELETE /accounts/5WT00001/orders/4242");
  EXPECT_EQ(call("tasty_cancel_complex", R"({"id":"77"})"), test::ok("null"));
  EXPECT_EQ(last().method + " " + last().target, "DELETE /accounts/5WT00001/complex-orders/77");
  // A 404 on cancel surfaces the server's message as the error.
  live.route("DELETE", "/accounts/5WT00001/orders/999", Reply::json(404, R"({"error":{"message":"Order not found"}})"));
  EXPECT_EQ(call("tasty_cancel_order", R"({"id":"999"})"), test::error("Order not found"));

  const std::size_t before = sent();
  // Ids holding path or query characters, dot segments, spaces, percent signs, non-ASCII text, or
  // nothing at all are refused by both cancel commands. Dumping through json::Value escapes each
  // id properly inside the arguments.
  for (const std::string id : {"../1", "1?x=2", "1#f", "BRK/B", "..", "", "1 2", "1%2F2", "é"}) {
    SCOPED_TRACE(id);
    const std::string args = json::Value::object({{"id", id}}).dump();
    EXPECT_EQ(call("tasty_cancel_order", args), test::error("invalid order id"));
    EXPECT_EQ(call("tasty_cancel_complex", args), test::error("invalid order id"));
  }
  // No refused id reaches the server.
  EXPECT_EQ(sent(), before);
}

}  // namespace
}  // namespace dk
