// The Coinbase client and cb_account against the brokerage fake: the token and agent every request carries, the
// sums of the account list, every page of it, and the error texts of refused and unreadable replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/runtime.hpp"
#include "signin/oauth_access.hpp"
#include "support.hpp"

namespace dk {
namespace {

using fakes::Reply;
using Coinbase = test::CoinbaseFixture;

// Traced: USD 100.5 (a number) plus "20" (a string) gives 120.5. BTC 0.25 is listed. ETH 0 and SOL
// -1 are dropped as not positive. DOGE "abc", ADA null and XRP with no value are dropped as
// unreadable. The entry with no currency is kept as "" with qty 3. The lowercase "usd" is not
// summed, so it is listed as a holding.
TEST_F(Coinbase, AccountSumsUsdAndListsPositiveHoldings) {
  route("GET", "/accounts", Reply::json(200, R"({"accounts":[
      {"currency":"USD","available_balance":{"value":100.5,"currency":"USD"}},
      {"currency":"USD","available_balance":{"value":"20"}},
      {"currency":"BTC","available_balance":{"value":"0.25"}},
      {"currency":"ETH","available_balance":{"value":"0"}},
      {"currency":"SOL","available_balance":{"value":"-1"}},
      {"currency":"DOGE","available_balance":{"value":"abc"}},
      {"currency":"ADA","available_balance":{"value":null}},
      {"currency":"XRP","available_balance":{}},
      {"available_balance":{"value":"3"}},
      {"currency":"usd","available_balance":{"value":"2"}}
    ],"has_next":false,"cursor":"","size":10})"));
  EXPECT_EQ(call("cb_account"),
            test::ok(R"({"usd":120.5,"holdings":[{"currency":"BTC","qty":0.25},{"currency":"","qty":3.0},)"
                     R"({"currency":"usd","qty":2.0}]})"));
  // has_next is false, so a single request is made, with a page size of 250.
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v3/brokerage/accounts?limit=250"}));
  // The bearer token is the one the fixture's sign-in stored.
  EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer cb-token");

  // A reply with no accounts array gives a zero sum and no holdings, not an error.
  route("GET", "/accounts", Reply::json(200, R"({"size":0})"));
  EXPECT_EQ(call("cb_account"), test::ok(R"({"usd":0.0,"holdings":[]})"));
}

// The first request ends in limit=250 and the later one carries the cursor, so the handler tells
// the pages apart by the target's tail.
TEST_F(Coinbase, AccountFollowsTheCursorOverEveryPage) {
  server.on("GET", std::string(test::kBrokerage) + "/accounts", [](const fakes::ReceivedRequest& r) {
    if (r.target.ends_with("limit=250")) {
      return Reply::json(200, R"({"accounts":[{"currency":"USD","available_balance":{"value":"1"}}],)"
                              R"("has_next":true,"cursor":"c 1/2"})");
    }
    return Reply::json(200, R"({"accounts":[{"currency":"USD","available_balance":{"value":"2"}},)"
                            R"({"currency":"BTC","available_balance":{"value":"1"}}],"has_next":false,"cursor":"x"})");
  });
  // The USD sum spans pages: 1 from page one plus 2 from page two gives 3.0. BTC comes only from
  // the second page.
  EXPECT_EQ(call("cb_account"), test::ok(R"({"usd":3.0,"holdings":[{"currency":"BTC","qty":1.0}]})"));
  // The cursor is percent-encoded in the query: the space becomes %20 and the slash becomes %2F.
  EXPECT_EQ(targets(), (std::vector<std::string>{"GET /api/v3/brokerage/accounts?limit=250",
                                                 "GET /api/v3/brokerage/accounts?limit=250&cursor=c%201%2F2"}));
}

TEST_F(Coinbase, PagingIsBounded) {
  // The options are copied, changed and written back to ctx, so the lower page limit holds for
  // later calls in this test.
  CoinbaseOptions o = coinbase_options(ctx);
  o.max_pages = 3;
  set_coinbase_options(ctx, o);
  // A peer that always announces a new page.
  int served = 0;
  server.on("GET", std::string(test::kBrokerage) + "/accounts", [&](const fakes::ReceivedRequest&) {
    ++served;
    // Braces are doubled so that fmt::format emits literal JSON braces; each page names a new
    // cursor (p1, p2, p3).
    return Reply::json(200, fmt::format(R"({{"accounts":[{{"currency":"USD","available_balance":{{"value":1}}}}],)"
                                        R"("has_next":true,"cursor":"p{}"}})",
                                        served));
  });
  // Three pages of 1 USD each give 3.0, and the walk stops at max_pages even though has_next is
  // still true.
  EXPECT_EQ(call("cb_account"), test::ok(R"({"usd":3.0,"holdings":[]})"));
  EXPECT_EQ(server.request_count(), 3u);

  // One that keeps announcing the same page: read once more, then the walk ends.
  route("GET", "/accounts", Reply::json(200, R"({"accounts":[],"has_next":true,"cursor":"same"})"));
  EXPECT_EQ(call("cb_account"), test::ok(R"({"usd":0.0,"holdings":[]})"));
  // The count rises from 3 to 5. The first page names "same", the second repeats it, and the walk
  // then stops, well within the three-page limit.
  EXPECT_EQ(server.request_count(), 5u);
}

TEST_F(Coinbase, RefusedRepliesGiveTheirOwnMessageOrTheStatus) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  // A string in the top-level "message" is used first, and failing that error_response.message. A
  // top-level "message" that is present but null still keeps error_response from being used. A
  // non-string message or a non-object body falls back to the status line, 599 shows as "<unknown
  // status code>", and an empty message is returned as an empty error.
  const std::vector<Case> cases = {
      {400, R"({"message":"invalid product"})", "invalid product"},
      {401, R"({"error_response":{"message":"token expired"}})", "token expired"},
      {404, R"({"message":null,"error_response":{"message":"hidden"}})", "Coinbase returned 404 Not Found"},
      {500, R"({"message":5})", "Coinbase returned 500 Internal Server Error"},
      {403, R"([1,2])", "Coinbase returned 403 Forbidden"},
      {599, R"({})", "Coinbase returned 599 <unknown status code>"},
      {400, R"({"message":""})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    route("GET", "/accounts", Reply::json(c.status, c.body));
    EXPECT_EQ(call("cb_account"), test::error(c.error));
  }
}

TEST_F(Coinbase, BodiesThatAreNotJsonGiveTheClientsText) {
  // Both an HTML error page and an empty 200 body fail to decode, and the client's decoding error
  // text is passed through.
  for (const Reply& reply : {Reply::text(502, "<html><body>Bad Gateway</body></html>"), Reply::text(200, "")}) {
    route("GET", "/accounts", reply);
    const test::Answer answer = call("cb_account");
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.text.starts_with("error decoding response body: ")) << answer.text;
  }
}

TEST_F(Coinbase, NothingIsSentWithoutASignIn) {
  oauth_delete_tokens(ctx, "coinbase");
  // The expected text is taken from oauth_access_token itself, so the test fixes the pass-through
  // but not the wording. Zero requests show that the token is fetched before anything is sent.
  const Result<std::string> expected = block_on(oauth_access_token(ctx, "coinbase"));
  ASSERT_FALSE(expected);
  EXPECT_EQ(call("cb_account"), test::error(expected.error()));
  EXPECT_EQ(call("cb_orders"), test::error(expected.error()));
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(Coinbase, ATokenDueForRenewalIsRenewedAtTheRelayOnce) {
  // The token expires 30 s after the fixture's clock, which is close enough to count as due for
  // renewal.
  tokens(StoredTokens{"old-token", "refresh-1", test::kCoinbaseNow + 30});
  relay.on("POST", "/coinbase/refresh",
           Reply::json(200, R"({"access_token":"new-token","refresh_token":"refresh-2","expires_in":3600})"));
  route("GET", "/accounts", Reply::json(200, R"({"accounts":[]})"));
  EXPECT_EQ(call("cb_account"), test::ok(R"({"usd":0.0,"holdings":[]})"));
  EXPECT_EQ(call("cb_account"), test::ok(R"({"usd":0.0,"holdings":[]})"));
  ASSERT_EQ(server.request_count(), 2u);
  for (const fakes::ReceivedRequest& r : server.requests()) EXPECT_EQ(r.header("Authorization"), "Bearer new-token");
  // The renewed token is kept, so the second call reuses it without another trip to the relay. The
  // relay receives the old refresh token.
  EXPECT_EQ(relay.request_count(), 1u);
  EXPECT_EQ(relay.requests().back().body, R"({"refresh_token":"refresh-1"})");
}

TEST_F(Coinbase, ATransportFailureGivesTheClientsText) {
  server.stop();
  const test::Answer answer = call("cb_account");
  EXPECT_FALSE(answer.ok);
  // The transport error text must be non-empty and must not echo the access token.
  EXPECT_EQ(answer.text.find("cb-token"), std::string::npos) << answer.text;
  EXPECT_FALSE(answer.text.empty());
}

TEST(CoinbaseCommandTable, IsPinned) {
  test::TestEnv env;
  Context ctx{env.lookup()};
  CommandRouter router;
  register_coinbase_commands(router, ctx);
  // Each row reads "name | async | arguments", and "-" stands for a command that takes no
  // arguments.
  EXPECT_EQ(router.table(), (std::vector<std::string>{
                                "cb_account | async | -",
                                "cb_cancel_order | async | id: string",
                                "cb_orders | async | -",
                                "cb_place_order | async | symbol: string; side: string; qty: number; "
                                "orderType: string; limitPrice: optional number",
                            }));
}

}  // namespace
}  // namespace dk
