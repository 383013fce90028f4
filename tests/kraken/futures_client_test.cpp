// The signed futures client through the account commands and cancel: what goes on the wire (URL, headers, form
// body, signature the fake recomputes), the live or demo host, and the error text of each failure.
#include "kraken/futures_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"
#include "support.hpp"
#include "support/loopback.hpp"

namespace dk {
namespace {

using test::error;
using test::ok;

// Adds no members; live, demo, store, options and ctx come from test::KrakenFixture.
struct KrakenClient : test::KrakenFixture {};

TEST_F(KrakenClient, GetWithoutParametersIsSignedAndSentAsKrakenExpects) {
  stored_pair(false);
  EXPECT_EQ(call("kraken_account"),
            ok(R"({"currency":"USD","equity":0.0,"available_margin":0.0,"balance":0.0,"pnl":0.0})"));
  // One call on the live fake means key, signature and nonce all passed its checks; requests()
  // shows the raw request behind it.
  ASSERT_EQ(live.calls().size(), 1u);
  const fakes::ReceivedRequest r = live.server.requests().at(0);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/derivatives/api/v3/accounts");
  EXPECT_EQ(r.body, "");
  EXPECT_FALSE(r.header("Content-Type"));
  EXPECT_FALSE(r.header("User-Agent"));
  // The first nonce is the fixture clock's millisecond value itself.
  EXPECT_EQ(live.calls()[0].nonce, std::to_string(test::kNowMs));
  // Header order: APIKey, Authent, Nonce.
  std::vector<std::string> names;
  for (const auto& [name, value] : r.headers) {
    if (name == "APIKey" || name == "Authent" || name == "Nonce") names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"APIKey", "Authent", "Nonce"}));
  EXPECT_TRUE(live.refusals().empty());
}

TEST_F(KrakenClient, PostSendsTheSignedFormBodyEvenWhenEmpty) {
  stored_pair(false);
  // An empty id still sends the form body "order_id=", and that body is what gets signed.
  EXPECT_EQ(call("kraken_cancel_order", R"({"id":""})"), ok("null"));
  EXPECT_EQ(call("kraken_cancel_order", R"({"id":"a b&c=é"})"), ok("null"));
  ASSERT_EQ(live.calls().size(), 2u);
  const auto requests = live.server.requests();
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/derivatives/api/v3/cancelorder");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(requests[0].body, "order_id=");
  // The id is percent-encoded as UTF-8: a space is %20, & is %26, = is %3D, and é is its two bytes
  // %C3%A9.
  EXPECT_EQ(requests[1].body, "order_id=a%20b%26c%3D%C3%A9");
  // The clock stood still: the second nonce is one above the first.
  EXPECT_EQ(std::stoull(live.calls()[1].nonce), std::stoull(live.calls()[0].nonce) + 1);
}

TEST_F(KrakenClient, DemoSwitchesOnlyTheHost) {
  stored_pair(true);
  EXPECT_EQ(call("kraken_orders"), ok("[]"));
  // The fixture context keeps the demo pair it has already read, so the live pair is loaded
  // through a fresh context that shares the store and options.
  stored_pair(false);
  test::TestEnv env;
  Context live_ctx{env.lookup()};
  set_credential_store(live_ctx, store);
  set_kraken_options(live_ctx, options);
  // A truthy Result means the live fake accepted the call.
  EXPECT_TRUE(block_on(kraken_futures_request(live_ctx, KrakenMethod::Get, "openorders", {})));
  ASSERT_EQ(demo.calls().size(), 1u);
  ASSERT_EQ(live.calls().size(), 1u);
  const auto d = demo.server.requests().at(0);
  const auto l = live.server.requests().at(0);
  EXPECT_EQ(d.target, l.target);
  EXPECT_EQ(d.header("APIKey"), l.header("APIKey"));
  EXPECT_EQ(d.header("Nonce"), l.header("Nonce"));  // both contexts start their counters afresh at the same clock
  EXPECT_EQ(d.header("Authent"), l.header("Authent"));
}

TEST_F(KrakenClient, TheFakeRefusesAWrongSecretOrAStaleNonce) {
  stored_pair(false, test::kKey, base64_encode("some other secret"));
  // Kraken's own refusal word becomes the command's error text.
  EXPECT_EQ(call("kraken_account"), error("authenticationError"));
  // A second back end whose clock is behind draws a nonce the fake has already passed.
  stored_pair(false);
  // kraken_save_creds puts the right secret back into the fixture context, which would not reread
  // the store after its good first read.
  kraken_save_creds(ctx, test::kKey, secret_text(), false);
  EXPECT_TRUE(call("kraken_positions").ok);
  test::TestEnv env;
  Context behind{env.lookup()};
  set_credential_store(behind, store);
  KrakenOptions late = options;
  // A clock 60'000 ms behind gives a first nonce of kNowMs - 60000, below the one the live fake
  // last accepted.
  late.now_ms = [] { return test::kNowMs - 60'000; };
  set_kraken_options(behind, late);
  Result<json::Value> reply = block_on(kraken_futures_request(behind, KrakenMethod::Get, "openpositions", {}));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "nonceBelowThreshold");
  EXPECT_EQ(live.refusals(), (std::vector<std::string>{"authenticationError", "nonceBelowThreshold"}));
}

TEST_F(KrakenClient, FailureTable) {
  struct Case {
    const char* name;
    fakes::Reply reply;
    test::Answer answer;
  };
  // The table gives these rules. A body whose result is exactly "error" wins over any status and
  // gives its error text, or a fixed message when that text is empty or not a string. Other
  // non-2xx replies name the status and its reason. A 200 reply that is not JSON is unreadable. A
  // 200 without openOrders, even an array, lists nothing.
  const std::vector<Case> cases = {
      {"401 with Kraken's words", fakes::Reply::json(401, R"({"result":"error","error":"apiLimitExceeded"})"),
       error("apiLimitExceeded")},
      {"200 with Kraken's words", fakes::Reply::json(200, R"({"result":"error","error":"accountInactive"})"),
       error("accountInactive")},
      {"empty error", fakes::Reply::json(401, R"({"result":"error","error":""})"),
       error("Kraken rejected the request.")},
      {"error not text", fakes::Reply::json(200, R"({"result":"error","error":["x"]})"),
       error("Kraken rejected the request.")},
      {"result in capitals is no refusal", fakes::Reply::json(200, R"({"result":"ERROR","openOrders":[]})"), ok("[]")},
      {"502 HTML", fakes::Reply::text(502, "<html>bad gateway</html>"), error("Kraken returned 502 Bad Gateway.")},
      {"200 HTML", fakes::Reply::text(200, "<html>maintenance</html>"), error("Kraken sent an unreadable response.")},
      {"JSON, 503", fakes::Reply::json(503, R"({"result":"success"})"),
       error("Kraken returned 503 Service Unavailable.")},
      {"JSON, unknown code", fakes::Reply::json(599, R"({})"), error("Kraken returned 599 <unknown status code>.")},
      {"200, an array", fakes::Reply::json(200, R"([1,2])"), ok("[]")},
  };
  stored_pair(false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same live fake is rescripted for each case; only the reply changes between calls.
    live.reply("openorders", c.reply);
    EXPECT_EQ(call("kraken_orders"), c.answer);
  }
}

TEST_F(KrakenClient, NothingIsSentWithoutKeysOrWithABadSecret) {
  // With nothing stored, every account read is refused before anything is signed.
  EXPECT_EQ(call("kraken_account"), error("No Kraken account connected."));
  EXPECT_EQ(call("kraken_positions"), error("No Kraken account connected."));
  EXPECT_EQ(call("kraken_orders"), error("No Kraken account connected."));
  // A trailing newline makes the secret invalid base64; the fresh context reads this entry and
  // refuses it at request time.
  stored_pair(false, test::kKey, secret_text() + "\n");
  test::TestEnv env;
  Context fresh{env.lookup()};
  set_credential_store(fresh, store);
  set_kraken_options(fresh, options);
  CommandRouter r;
  register_kraken_commands(r, fresh);
  // A null application handle is enough here, since an account read shows no dialog.
  EXPECT_EQ(test::call_and_wait(r, "kraken_account", "{}", nullptr),
            error("API secret is not valid base64 — re-copy it from Kraken."));
  EXPECT_EQ(signed_requests(), 0u);
}

TEST_F(KrakenClient, TransportFailureGivesTheClientsText) {
  stored_pair(false);
  KrakenOptions closed = options;
  closed.futures_base = "https://127.0.0.1:" + std::to_string(test::closed_port());
  set_kraken_options(ctx, closed);
  const test::Answer a = call("kraken_account");
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.text.find("127.0.0.1"), std::string::npos) << a.text;
}

TEST_F(KrakenClient, ASilentHostFailsAtTheTimeLimit) {
  stored_pair(false);
  KrakenOptions quick = options;
  quick.request_timeout = std::chrono::milliseconds(300);
  set_kraken_options(ctx, quick);
  fakes::Reply silent;
  // A hanging reply never answers, so only the 300 ms request_timeout ends the call.
  silent.hang = true;
  live.reply("accounts", silent);
  const test::Answer a = call("kraken_account");
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.text.find("timed out"), std::string::npos) << a.text;
}

}  // namespace
}  // namespace dk
