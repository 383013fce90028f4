// Option chains (reading, the underlying's normalisation, page input that stays inside one path segment), option
// positions and option orders, through the commands.
#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "support.hpp"
#include "signin/oauth_token_store.hpp"
#include "tastytrade/account.hpp"

namespace dk {
namespace {

using fakes::Reply;
using TastyOptionsPage = test::TastyFixture;

// strike builds one strike item. The price is inserted as raw JSON, so callers pass a quoted
// string, a number or null. extra is inserted before the closing brace.
std::string strike(const std::string& price, const std::string& extra = "") {
  return R"({"strike-price":)" + price + R"(,"call":"SPY 261218C","put":"SPY 261218P")" + extra + "}";
}

TEST_F(TastyOptionsPage, ChainReading) {
  const std::string streamers = R"(,"call-streamer-symbol":".SPY261218C450","put-streamer-symbol":".SPY261218P450")";
  // Strikes priced 0, −5, "abc" or null are dropped, as is 451 with no put. Expirations with an
  // empty or missing date, a 0-only strike list, object strikes or no strikes are dropped.
  // Negative dte stays −1, while 7.0, "7" and the oversized number become 0. Strike order is kept,
  // and the second chain item is ignored.
  live.chain("SPY", R"([{"underlying-symbol":"SPY","expirations":[
      {"expiration-date":"2026-12-18","days-to-expiration":7,"strikes":[)" +
                        strike(R"("450.5")", streamers) + "," + strike("0") + "," + strike("-5") + "," +
                        strike(R"("abc")") + "," + strike("null") + "," +
                        R"({"strike-price":451,"call":"C"},)" + strike("452") + R"(]},
      {"expiration-date":"","days-to-expiration":1,"strikes":[)" + strike("1") + R"(]},
      {"days-to-expiration":1,"strikes":[)" + strike("1") + R"(]},
      {"expiration-date":"2026-12-19","days-to-expiration":-1,"strikes":[)" + strike("3") + R"(]},
      {"expiration-date":"2026-12-20","days-to-expiration":7.0,"strikes":[)" + strike("2") + "," + strike("1") + R"(]},
      {"expiration-date":"2026-12-21","days-to-expiration":"7","strikes":[)" + strike("1") + R"(]},
      {"expiration-date":"2026-12-22","days-to-expiration":18446744073709551615,"strikes":[)" + strike("1") + R"(]},
      {"expiration-date":"2026-12-23","days-to-expiration":3,"strikes":[)" + strike("0") + R"(]},
      {"expiration-date":"2026-12-24","days-to-expiration":3,"strikes":{}},
      {"expiration-date":"2026-12-25","days-to-expiration":3}]},
      {"underlying-symbol":"ignored","expirations":[]}])");
  const std::string row = R"(,"call":"SPY 261218C","put":"SPY 261218P","callStreamer":"","putStreamer":""})";
  // The underlying " spy\t" is trimmed and uppercased to SPY. Strikes without streamer symbols get
  // empty strings.
  EXPECT_EQ(call("tasty_option_chain", R"({"underlying":" spy\t"})"),
            test::ok(R"({"underlying":"SPY","expirations":[)"
                     R"({"date":"2026-12-18","dte":7,"strikes":[{"strike":450.5,"call":"SPY 261218C","put":"SPY 261218P","callStreamer":".SPY261218C450","putStreamer":".SPY261218P450"},{"strike":452.0)" +
                     row + R"(]},)"
                           R"({"date":"2026-12-19","dte":-1,"strikes":[{"strike":3.0)" + row + R"(]},)"
                           R"({"date":"2026-12-20","dte":0,"strikes":[{"strike":2.0)" + row + R"(,{"strike":1.0)" + row +
                     R"(]},)"
                     R"({"date":"2026-12-21","dte":0,"strikes":[{"strike":1.0)" + row + R"(]},)"
                     R"({"date":"2026-12-22","dte":0,"strikes":[{"strike":1.0)" + row + R"(]}]})"));
  EXPECT_EQ(last().target, "/option-chains/SPY/nested");

  // Nothing usable is no chain, under the normalised name.
  for (const std::string& items : {std::string("[]"), std::string(R"([{"expirations":[{"expiration-date":"2026-12-18","strikes":[]}]}])"),
                                   std::string(R"([{"expirations":{}}])")}) {
    // Each listing leaves no usable expiration and is reported under the normalised "QQQ".
    SCOPED_TRACE(items);
    live.chain("QQQ", items);
    EXPECT_EQ(call("tasty_option_chain", R"({"underlying":"qqq "})"), test::error("no option chain for QQQ"));
  }
  live.route("GET", "/option-chains/IWM/nested", Reply::json(404, R"({"error":{"message":"Not found"}})"));
  // The 404 body's message is passed through as the error.
  EXPECT_EQ(call("tasty_option_chain", R"({"underlying":"IWM"})"), test::error("Not found"));
}

TEST_F(TastyOptionsPage, PageInputStaysInsideOneSegment) {
  struct Case {
    std::string underlying;
    std::string target;  // empty: refused unsent
    std::string name;
  };
  // Input is trimmed and uppercased ("straße" → STRASSE), then percent-encoded so '/', '?', '#'
  // and '%' stay inside one segment. "%2e%2e" thus becomes %252E%252E, not "..". The segments "."
  // and "..", and input that trims to empty (including an em space), are refused without a
  // request.
  const std::vector<Case> cases = {
      {"../1", "/option-chains/..%2F1/nested", "../1"},
      {"1?x=2", "/option-chains/1%3FX%3D2/nested", "1?X=2"},
      {"1#f", "/option-chains/1%23F/nested", "1#F"},
      {"BRK/B", "/option-chains/BRK%2FB/nested", "BRK/B"},
      {"brk.b", "/option-chains/BRK.B/nested", "BRK.B"},
      {"straße", "/option-chains/STRASSE/nested", "STRASSE"},
      {"%2e%2e", "/option-chains/%252E%252E/nested", "%2E%2E"},
      {"..", "", ".."},
      {" . ", "", "."},
      {"", "", ""},
      {"\u2003", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.underlying);
    // Only sent cases get a route. It answers with no items, so every case ends with the same "no
    // option chain" error.
    if (!c.target.empty()) live.route("GET", c.target, Reply::json(200, R"({"data":{"items":[]}})"));
    const std::size_t before = sent();
    EXPECT_EQ(call("tasty_option_chain", json::Value::object({{"underlying", c.underlying}}).dump()),
              test::error("no option chain for " + c.name));
    if (c.target.empty()) {
      EXPECT_EQ(sent(), before);
    } else {
      ASSERT_EQ(sent(), before + 1);
      EXPECT_EQ(last().target, c.target);
      // The last '/' in the path must be the one before "nested", so the underlying added no
      // separator.
      EXPECT_EQ(last().path.rfind('/'), last().path.size() - std::string("/nested").size());
    }
  }
}

TEST_F(TastyOptionsPage, TheAccountNumberIsOneSegmentToo) {
  // The account number is encoded as one segment without uppercasing. A lone ".." has its dots
  // encoded as %2E%2E.
  for (const auto& [number, target] : std::vector<std::pair<std::string, std::string>>{
           {"../x", "/accounts/..%2Fx/positions"}, {"..", "/accounts/%2E%2E/positions"},
           {"5WT 1?a#b", "/accounts/5WT%201%3Fa%23b/positions"}}) {
    SCOPED_TRACE(number);
    live.accounts(json::Value(json::Value::Array{json::Value::object({{"account", json::Value::object({{"account-number", number}})}})}).dump());
    // Noting a new sign-in makes the next fetch read the accounts listing again, so the new
    // account number is used.
    oauth_note_new_sign_in(ctx, "tastytrade");
    EXPECT_FALSE(block_on(tasty_fetch_positions(ctx)));  // the fake knows no such account
    EXPECT_EQ(last().target, target);
  }
}

TEST_F(TastyOptionsPage, OptionPositions) {
  // Only "Equity Option" items are listed. Short becomes a negative quantity, quantity 0 is
  // dropped, and the item without an instrument-type is skipped.
  live.positions("[" + test::FakeTasty::position("AAPL", "Equity", "10", "Long") + "," +
                 test::FakeTasty::position("SPY   261218C00450000", "Equity Option", "2", "Short", "3.5") + "," +
                 test::FakeTasty::position("/ESZ6", "Future", "1", "Long") + "," +
                 test::FakeTasty::position("BTC/USD", "Cryptocurrency", "1", "Long") + "," +
                 R"({"symbol":"X","quantity":"1"},)" +
                 test::FakeTasty::position("SPY   261218P00400000", "Equity Option", "0", "Long") + "," +
                 test::FakeTasty::position("SPY   261218P00410000", "Equity Option", "1", "Long", "1.25") + "]");
  EXPECT_EQ(call("tasty_option_positions"),
            test::ok(R"([{"symbol":"SPY   261218C00450000","qty":-2.0,"avg":3.5},{"symbol":"SPY   261218P00410000","qty":1.0,"avg":1.25}])"));
  // A null "data" yields an empty list rather than an error.
  live.route("GET", "/accounts/5WT00001/positions", Reply::json(200, R"({"data":null})"));
  EXPECT_EQ(call("tasty_option_positions"), test::ok("[]"));
}

TEST_F(TastyOptionsPage, OptionOrders) {
  const std::string occ = "SPY   261218C00450000";
  struct Case {
    std::string name;
    std::string positions;
    std::string args;
    std::string body;
    std::string line;
  };
  auto leg = [&](const std::string& action, const std::string& qty) {
    return R"({"legs":[{"action":")" + action + R"(","instrument-type":"Equity Option","quantity":)" + qty +
           R"(,"symbol":")" + occ + R"("}],)";
  };
  // Current positions decide the action: buy when flat is Buy to Open, and sell against 3 long is
  // Sell to Close. Market orders ignore limitPrice and go out as Day. Limit orders go out as GTC
  // with the price as text ("3" for 3.0), Debit for a buy and Credit for a sell.
  const std::vector<Case> cases = {
      {"market buy, flat; the limit price is ignored", "[]",
       R"({"occSymbol":")" + occ + R"(","side":"buy","qty":1,"orderType":"market","limitPrice":2})",
       leg("Buy to Open", "1.0") + R"("order-type":"Market","time-in-force":"Day"})",
       "INFO order ACCEPTED: buy 1 " + occ + " (Equity Option, Buy to Open) status=Routed"},
      {"limit sell against a long contract", "[" + test::FakeTasty::position(occ, "Equity Option", "3", "Long") + "]",
       R"({"occSymbol":")" + occ + R"(","side":"sell","qty":2,"orderType":"limit","limitPrice":2.5})",
       leg("Sell to Close", "2.0") + R"("order-type":"Limit","price":"2.5","price-effect":"Credit","time-in-force":"GTC"})",
       "INFO order ACCEPTED: sell 2 " + occ + " (Equity Option, Sell to Close) status=Routed"},
      {"a whole limit price", "[]",
       R"({"occSymbol":")" + occ + R"(","side":"buy","qty":1,"orderType":"limit","limitPrice":3.0})",
       leg("Buy to Open", "1.0") + R"("order-type":"Limit","price":"3","price-effect":"Debit","time-in-force":"GTC"})",
       "INFO order ACCEPTED: buy 1 " + occ + " (Equity Option, Buy to Open) status=Routed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    live.positions(c.positions);
    // A fresh capture per case means order_lines holds only this case's line.
    log::Capture capture;
    EXPECT_EQ(call("tasty_place_option_order", c.args), test::ok("null"));
    EXPECT_EQ(last().method + " " + last().target, "POST /accounts/5WT00001/orders");
    EXPECT_EQ(last().body, c.body);
    EXPECT_EQ(test::order_lines(capture), std::vector<std::string>{c.line});
  }

  const std::size_t before = sent();
  // Every invalid input is refused before sending, so the request count stays unchanged. orderType
  // and side are case-sensitive, qty must be positive, a limit order needs a price above zero, and
  // the symbol cannot be empty.
  for (const auto& [args, expected] : std::vector<std::pair<std::string, std::string>>{
           {R"({"occSymbol":"X","side":"buy","qty":1,"orderType":"stop","limitPrice":1})", "invalid order type"},
           {R"({"occSymbol":"X","side":"buy","qty":1,"orderType":"Market"})", "invalid order type"},
           {R"({"occSymbol":"X","side":"Buy","qty":1,"orderType":"market"})", "invalid side"},
           {R"({"occSymbol":"X","side":"buy","qty":-1,"orderType":"market"})", "invalid quantity"},
           {R"({"occSymbol":"X","side":"buy","qty":1,"orderType":"limit"})", "limit order without a price"},
           {R"({"occSymbol":"X","side":"buy","qty":1,"orderType":"limit","limitPrice":0})", "invalid limit price"},
           {R"({"occSymbol":"","side":"buy","qty":1,"orderType":"market"})", "invalid symbol"},
       }) {
    SCOPED_TRACE(args);
    EXPECT_EQ(call("tasty_place_option_order", args), test::error(expected));
  }
  EXPECT_EQ(sent(), before);

  // A 201 reply whose order status is Rejected fails the command, with the reject-reason as its
  // text.
  live.order_reply(Reply::json(201, R"({"data":{"order":{"status":"Rejected","reject-reason":"Option is not tradable"}}})"));
  EXPECT_EQ(call("tasty_place_option_order", R"({"occSymbol":"X","side":"buy","qty":1,"orderType":"market"})"),
            test::error("Option is not tradable"));
}

}  // namespace
}  // namespace dk
