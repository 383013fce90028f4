// The account side: reading position and order items, the three account commands, and the account number that is
// found once per environment and sign-in.
#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "signin/oauth_token_store.hpp"
#include "support.hpp"
#include "tastytrade/account.hpp"
#include "tastytrade/replies.hpp"

namespace dk {
namespace {

using fakes::Reply;
using TastyAccounts = test::TastyFixture;

// Parses the item text with value(), so every table row must hold valid JSON, then returns the
// reader's result as JSON, or "skipped" when the reader gives nothing back, so each row compares
// against one string.
std::string read_position(const std::string& item) {
  auto p = tasty_parse_position(json::Value::parse(item).value());
  return p ? json::to_json(*p) : "skipped";
}

// Works like read_position but for order items: an invalid JSON row would fail at value() instead
// of reading as "skipped".
std::string read_order(const std::string& item) {
  auto o = tasty_parse_order(json::Value::parse(item).value());
  return o ? json::to_json(*o) : "skipped";
}

// Quantity may be text or a number. The exact direction "Short" negates it, so "100" becomes -100
// and "-3" becomes 3. Lowercase "short" leaves the sign alone, and a missing average reads as 0. A
// zero, missing or non-numeric quantity skips the item, as does a non-string or missing symbol or
// a non-object item.
TEST(TastyReaders, PositionItems) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"quantity":"100","quantity-direction":"Short","symbol":"AAPL","average-open-price":"187.5"})",
       R"({"symbol":"AAPL","qty":-100.0,"avg":187.5})"},
      {R"({"quantity":2,"quantity-direction":"Long","symbol":"/ESZ6","average-open-price":5000})",
       R"({"symbol":"/ESZ6","qty":2.0,"avg":5000.0})"},
      {R"({"quantity":"-3","quantity-direction":"Short","symbol":"X"})", R"({"symbol":"X","qty":3.0,"avg":0.0})"},
      {R"({"quantity":"5","quantity-direction":"short","symbol":"X"})", R"({"symbol":"X","qty":5.0,"avg":0.0})"},
      {R"({"quantity":"0","symbol":"X"})", "skipped"},
      {R"({"symbol":"X"})", "skipped"},
      {R"({"quantity":"abc","symbol":"X"})", "skipped"},
      {R"({"quantity":"1","symbol":7})", "skipped"},
      {R"({"quantity":"1"})", "skipped"},
      {R"([1,2])", "skipped"},
  };
  // Streaming the item after the check names the failing row in the test output.
  for (const auto& [item, expected] : cases) EXPECT_EQ(read_position(item), expected) << item;
}

TEST(TastyReaders, OrderItems) {
  // The shared leg has quantity 3 and remaining-quantity 0, and every row using it expects qty 3.
  // The row with quantity 5 and remaining "2" expects 2.
  const std::string leg = R"("legs":[{"symbol":"AAPL","action":"Buy to Open","quantity":"3","remaining-quantity":"0"}])";
  // Expected rules: the id is always returned as text and reads "0" when absent. order-type
  // defaults to "Limit". A price of "0" or "abc" gives a null limit price. complex-order-id
  // becomes text, or null. An action other than the "Buy" forms shown, like "Bu", reads as "sell".
  // Only Live, Routed, Received and Contingent are kept, matched case-sensitively. Missing or
  // empty legs, or a first leg without a symbol, skip the order.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"id":12345,"status":"Live","order-type":"Limit","price":"185.5",)" + leg + "}",
       R"({"id":"12345","symbol":"AAPL","side":"buy","qty":3.0,"order_type":"Limit","limit_price":185.5,"stop_price":null,"complex_id":null})"},
      {R"({"id":"12345","status":"Routed","stop-trigger":"4500.25","complex-order-id":77,)" + leg + "}",
       R"({"id":"12345","symbol":"AAPL","side":"buy","qty":3.0,"order_type":"Limit","limit_price":null,"stop_price":4500.25,"complex_id":"77"})"},
      // Ids beyond 2^53 keep every digit, as integers and as texts of digits.
      {R"({"id":9007199254740993,"status":"Received","order-type":"Market",)" + leg + "}",
       R"({"id":"9007199254740993","symbol":"AAPL","side":"buy","qty":3.0,"order_type":"Market","limit_price":null,"stop_price":null,"complex_id":null})"},
      {R"({"id":"12345678901234567890","status":"Contingent","price":"0","complex-order-id":"c-9",)" + leg + "}",
       R"({"id":"12345678901234567890","symbol":"AAPL","side":"buy","qty":3.0,"order_type":"Limit","limit_price":null,"stop_price":null,"complex_id":"c-9"})"},
      {R"({"status":"Live","price":"abc","complex-order-id":null,"legs":[{"symbol":"X","action":"Sell to Close","quantity":5,"remaining-quantity":"2"}]})",
       R"({"id":"0","symbol":"X","side":"sell","qty":2.0,"order_type":"Limit","limit_price":null,"stop_price":null,"complex_id":null})"},
      {R"({"id":1,"status":"Live","legs":[{"symbol":"X","action":"Bu"}]})",
       R"({"id":"1","symbol":"X","side":"sell","qty":0.0,"order_type":"Limit","limit_price":null,"stop_price":null,"complex_id":null})"},
      {R"({"id":1,"status":"Filled",)" + leg + "}", "skipped"},
      {R"({"id":1,"status":"Cancelled",)" + leg + "}", "skipped"},
      {R"({"id":1,"status":"live",)" + leg + "}", "skipped"},
      {R"({"id":1,"status":"Live"})", "skipped"},
      {R"({"id":1,"status":"Live","legs":[]})", "skipped"},
      {R"({"id":1,"status":"Live","legs":[{"action":"Buy to Open"}]})", "skipped"},
  };
  // The item is printed after a mismatch so the failing case can be found.
  for (const auto& [item, expected] : cases) EXPECT_EQ(read_order(item), expected) << item;
}

// tasty_account runs the account discovery and then the balances request. The later commands reuse
// the discovered number.
TEST_F(TastyAccounts, BalancesPositionsAndOrders) {
  EXPECT_EQ(call("tasty_account"),
            test::ok(R"({"account":"5WT00001","equity":10500.25,"cash":2500.5,"buying_power":5000.0})"));
  // The short future is expected back with qty -1. The option symbol, spaces included, passes
  // through unchanged.
  live.positions("[" + test::FakeTasty::position("AAPL", "Equity", "10", "Long", "187.5") + "," +
                 test::FakeTasty::position("/ESZ6", "Future", "1", "Short", "5000") + "," +
                 test::FakeTasty::position("SPY   261218C00450000", "Equity Option", "2", "Long", "3.5") + "]");
  EXPECT_EQ(call("tasty_positions"),
            test::ok(R"([{"symbol":"AAPL","qty":10.0,"avg":187.5},{"symbol":"/ESZ6","qty":-1.0,"avg":5000.0},)"
                     R"({"symbol":"SPY   261218C00450000","qty":2.0,"avg":3.5}])"));
  // The Filled order is dropped. Only the Live stop order comes back, with its stop-trigger "180"
  // read as 180.0.
  live.orders(R"([{"id":1,"status":"Filled","legs":[{"symbol":"A"}]},{"id":2,"status":"Live","order-type":"Stop","stop-trigger":"180","legs":[{"symbol":"AAPL","action":"Sell to Close","quantity":"10"}]}])");
  EXPECT_EQ(call("tasty_orders"),
            test::ok(R"([{"id":"2","symbol":"AAPL","side":"sell","qty":10.0,"order_type":"Stop","limit_price":null,"stop_price":180.0,"complex_id":null}])"));
  // One discovery serves all three commands, so the accounts endpoint appears exactly once.
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /customers/me/accounts", "GET /accounts/5WT00001/balances",
                                                 "GET /accounts/5WT00001/positions", "GET /accounts/5WT00001/orders/live"}));

  // Replies of another shape are not errors.
  live.route("GET", "/accounts/5WT00001/balances", Reply::json(200, R"({"context":"/x"})"));
  // A data object without items, and an items value that is an object rather than an array, both
  // read as empty lists.
  live.route("GET", "/accounts/5WT00001/positions", Reply::json(200, R"({"data":{}})"));
  live.route("GET", "/accounts/5WT00001/orders/live", Reply::json(200, R"({"data":{"items":{}}})"));
  // A balances reply without data gives zero equity, cash and buying power rather than an error.
  EXPECT_EQ(call("tasty_account"), test::ok(R"({"account":"5WT00001","equity":0.0,"cash":0.0,"buying_power":0.0})"));
  EXPECT_EQ(call("tasty_positions"), test::ok("[]"));
  EXPECT_EQ(call("tasty_orders"), test::ok("[]"));
  // A 500 reply carrying error.message surfaces that message as the command's error.
  live.route("GET", "/accounts/5WT00001/positions", Reply::json(500, R"({"error":{"message":"try later"}})"));
  EXPECT_EQ(call("tasty_positions"), test::error("try later"));
}

// Only the first listed account is examined. A first item without a number fails even though the
// second has one. An empty list, a numeric number and an empty string fail the same way.
TEST_F(TastyAccounts, DiscoveryTakesTheFirstAccountOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"([{"account":{"nickname":"x"}},{"account":{"account-number":"5WT2"}}])", "no tastytrade account on this login"},
      {"[]", "no tastytrade account on this login"},
      {R"([{"account":{"account-number":12}}])", "no tastytrade account on this login"},
      {R"([{"account":{"account-number":""}}])", "no tastytrade account on this login"},
  };
  for (const auto& [items, expected] : cases) {
    SCOPED_TRACE(items);
    live.accounts(items);
    // Counts requests so far, so each case can check that exactly one request went out.
    const std::size_t before = sent();
    EXPECT_EQ(call("tasty_account"), test::error(expected));
    EXPECT_EQ(sent(), before + 1);  // a failed discovery keeps nothing
  }
  // A discovery reply with no items fails every command that needs the number, here tasty_orders.
  live.route("GET", "/customers/me/accounts", Reply::json(200, R"({"data":{}})"));
  EXPECT_EQ(call("tasty_orders"), test::error("no tastytrade account on this login"));
}

TEST_F(TastyAccounts, TheNumberBelongsToTheEnvironmentAndTheSignIn) {
  log::Capture capture;
  // Runs the asynchronous lookup to completion and turns a failure into "error " plus its text, so
  // results and errors compare as strings.
  auto number = [&] {
    auto n = block_on(tasty_account_number(ctx));
    return n ? *n : "error " + std::string(n.error());
  };
  // Counts discovery requests on one fake server, so the live and certification servers are
  // tallied apart.
  auto discoveries = [](const test::FakeTasty& fake) {
    std::size_t n = 0;
    for (const auto& r : fake.server.requests()) n += r.target == "/customers/me/accounts" ? 1 : 0;
    return n;
  };
  EXPECT_EQ(number(), "5WT00001");
  // The second call is answered without a new request, and only one "account discovered" line is
  // logged.
  EXPECT_EQ(number(), "5WT00001");
  EXPECT_EQ(discoveries(live), 1u);
  EXPECT_EQ(test::tasty_lines(capture), std::vector<std::string>{"INFO account discovered: 5WT00001"});

  // A renewal of the same sign-in keeps the number.
  ASSERT_TRUE(oauth_save_tokens(ctx, "tastytrade", StoredTokens{"live-token", "r", 0}));
  EXPECT_EQ(number(), "5WT00001");
  EXPECT_EQ(discoveries(live), 1u);

  // The certification environment has its own.
  env.set("DRAVENKOL_TT_SANDBOX", "1");
  EXPECT_EQ(number(), "5WT99999");
  EXPECT_EQ(number(), "5WT99999");
  EXPECT_EQ(discoveries(cert), 1u);
  env.unset("DRAVENKOL_TT_SANDBOX");
  // Back on live, the number is asked again, raising the live discovery count from 1 to 2.
  EXPECT_EQ(number(), "5WT00001");
  EXPECT_EQ(discoveries(live), 2u);

  // A disconnect, then another login.
  oauth_delete_tokens(ctx, "tastytrade");
  // Once the tokens are deleted, no number is handed out even though one was found before.
  EXPECT_EQ(number(), "error tastytrade is not connected");
  live.set_token("other-token");
  live.accounts(R"([{"account":{"account-number":"5WT00002"}}])");
  // A login with a new token after the disconnect leads to a fresh discovery and the new number.
  sign_in("tastytrade", "other-token");
  EXPECT_EQ(number(), "5WT00002");
  EXPECT_EQ(discoveries(live), 3u);

  // A new sign-in without a disconnect in between.
  live.accounts(R"([{"account":{"account-number":"5WT00003"}}])");
  // oauth_note_new_sign_in alone is enough to drop the kept number. The next call asks again, and
  // the call after it reuses the answer.
  oauth_note_new_sign_in(ctx, "tastytrade");
  EXPECT_EQ(number(), "5WT00003");
  EXPECT_EQ(number(), "5WT00003");
  EXPECT_EQ(discoveries(live), 4u);
}

// Sign-ins changed by other programs (the keyring manager, a second instance) count as well: the number is kept
// across a renewal done elsewhere, never handed out once the sign-in is gone, and asked again for another login.
TEST_F(TastyAccounts, TheNumberFollowsASignInChangedOutside) {
  auto number = [&] {
    auto n = block_on(tasty_account_number(ctx));
    return n ? *n : "error " + std::string(n.error());
  };
  auto discoveries = [&] {
    std::size_t n = 0;
    for (const auto& r : live.server.requests()) n += r.target == "/customers/me/accounts" ? 1 : 0;
    return n;
  };
  // Writes tokens straight into the store under kOAuthService, bypassing the oauth helpers, and
  // makes the fake accept the same access token. The ASSERT only returns from the lambda.
  auto put = [&](const std::string& access, const std::string& refresh) {
    live.set_token(access);
    ASSERT_TRUE(store->write(kOAuthService, "tastytrade", json::to_json(StoredTokens{access, refresh, 0})));
  };
  put("live-token", "r1");
  EXPECT_EQ(number(), "5WT00001");
  // Only the access token changes here, the refresh token stays "r1", and the number is kept
  // without a new discovery.
  put("renewed-token", "r1");
  EXPECT_EQ(number(), "5WT00001");
  // The command succeeds only if it sends the renewed token, since the fake now accepts only that
  // one.
  EXPECT_TRUE(call("tasty_account").ok);  // with the renewed token
  EXPECT_EQ(discoveries(), 1u);

  // Removing the entry directly from the store is enough for the lookup to report "not connected".
  EXPECT_TRUE(store->remove(kOAuthService, "tastytrade").value());
  EXPECT_EQ(number(), "error tastytrade is not connected");

  live.accounts(R"([{"account":{"account-number":"5WT00002"}}])");
  // Each of these puts changes the refresh token too, and each causes one more discovery, bringing
  // the total to 3.
  put("other-token", "r2");
  EXPECT_EQ(number(), "5WT00002");
  live.accounts(R"([{"account":{"account-number":"5WT00003"}}])");
  put("third-token", "r3");
  EXPECT_EQ(number(), "5WT00003");
  EXPECT_EQ(number(), "5WT00003");
  EXPECT_EQ(discoveries(), 3u);
}

}  // namespace
}  // namespace dk
