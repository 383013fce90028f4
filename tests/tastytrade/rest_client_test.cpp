// The REST client: the environment that DRAVENKOL_TT_SANDBOX picks at every call, what every request carries, how
// each method reads its reply and words a refusal, that nothing is sent without a token, and that the token is the
// one stored at the time of the call.
#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "signin/oauth_token_store.hpp"
#include "support.hpp"
#include "support/loopback.hpp"
#include "tastytrade/rest_client.hpp"

namespace dk {
namespace {

using fakes::Reply;
using TastyRest = test::TastyFixture;

// Flattens a result to "ok <json>" or "error <text>" so each case compares as a single string; the
// void overload gives just "ok".
std::string outcome(const Result<json::Value>& r) { return r ? "ok " + r->dump() : "error " + std::string(r.error()); }
std::string outcome(const Result<void>& r) { return r ? "ok" : "error " + std::string(r.error()); }

// Only the exact value "1" selects the certification base. Unset, empty, padded, "01" or "true"
// all go to production. The variable is read at each call: the last case returns to "1" after the
// others and must reach the certification fake again. Request counts on both fakes show which one
// each call reached.
TEST_F(TastyRest, TheSandboxVariableChoosesTheBaseAtEveryCall) {
  struct Case {
    std::optional<std::string> value;
    bool certification;
  };
  const std::vector<Case> cases = {{"1", true},     {std::nullopt, false}, {"true", false}, {"01", false},
                                   {" 1", false},   {"1 ", false},         {"", false},     {"1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    if (c.value) {
      env.set("DRAVENKOL_TT_SANDBOX", *c.value);
    } else {
      env.unset("DRAVENKOL_TT_SANDBOX");
    }
    const std::size_t live_before = live.server.request_count();
    const std::size_t cert_before = cert.server.request_count();
    // Each environment's fake knows only its own token, which the sign-in keeps per environment too.
    EXPECT_TRUE(block_on(tasty_get(ctx, "/customers/me/accounts")).has_value());
    EXPECT_EQ(cert.server.request_count(), cert_before + (c.certification ? 1 : 0));
    EXPECT_EQ(live.server.request_count(), live_before + (c.certification ? 0 : 1));
  }
  // Both base addresses are pinned exactly.
  EXPECT_EQ(std::string(kTastyProductionBase), "https://api.tastyworks.com");
  EXPECT_EQ(std::string(kTastyCertificationBase), "https://api.cert.tastyworks.com");
}

// The POST body is serialized with its keys sorted: an object built as b then a goes out as
// {"a":"x","b":1}. A GET carries the same token and user agent but no Content-Type and an empty
// body.
TEST_F(TastyRest, RequestsCarryTheTokenTheAgentAndForPostsTheJsonBody) {
  live.route("POST", "/echo", Reply::json(201, R"({"data":{"n":1}})"));
  EXPECT_EQ(outcome(block_on(tasty_post(ctx, "/echo", json::Value::object({{"b", 1}, {"a", "x"}})))),
            R"(ok {"data":{"n":1}})");
  const auto post = last();
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.header("Authorization"), "Bearer live-token");
  EXPECT_EQ(post.header("User-Agent"), "dravenkol/0.2");
  EXPECT_EQ(post.header("Content-Type"), "application/json");
  EXPECT_EQ(post.body, R"({"a":"x","b":1})");

  ASSERT_TRUE(block_on(tasty_get(ctx, "/customers/me/accounts")));
  const auto get = last();
  EXPECT_EQ(get.header("Authorization"), "Bearer live-token");
  EXPECT_EQ(get.header("User-Agent"), "dravenkol/0.2");
  EXPECT_FALSE(get.header("Content-Type"));
  EXPECT_EQ(get.body, "");
}

// GET needs a JSON body on any status. An empty or HTML body gives the decoding error even on a
// 404. A non-2xx reply uses error.message when it is a string; otherwise the text is "tastytrade
// returned" with the code and its reason, and an unknown code shows as 599 <unknown status code>.
// Only GET failures are logged. POST treats a 2xx body that is not JSON as null, and DELETE treats
// any 2xx as success whatever the body. An empty string message gives an empty error text.
TEST_F(TastyRest, RepliesAndRefusals) {
  struct Case {
    std::string name;
    std::string method;
    Reply reply;
    std::string expected;  // "ok ..." or "error ..."; "decode" for the client's decoding-failure text
    std::vector<std::string> log;
  };
  const std::string html = "<html>not found</html>";
  const std::vector<Case> cases = {
      {"GET 200 JSON", "GET", Reply::json(200, R"({"data":{"x":"1"}})"), R"(ok {"data":{"x":"1"}})", {}},
      {"GET 200 empty body", "GET", Reply::json(200, ""), "decode", {}},
      {"GET 404 HTML page", "GET", Reply::text(404, html), "decode", {}},
      {"GET 400 with a message", "GET", Reply::json(400, R"({"error":{"message":"rejected"}})"), "error rejected",
       {"WARN GET /t -> 400 Bad Request: rejected"}},
      {"GET 502 without a message", "GET", Reply::json(502, "{}"), "error tastytrade returned 502 Bad Gateway",
       {"WARN GET /t -> 502 Bad Gateway: tastytrade returned 502 Bad Gateway"}},
      {"GET 599 unknown status", "GET", Reply::json(599, "{}"),
       "error tastytrade returned 599 <unknown status code>",
       {"WARN GET /t -> 599 <unknown status code>: tastytrade returned 599 <unknown status code>"}},
      {"POST 201 empty body", "POST", Reply::json(201, ""), "ok null", {}},
      {"POST 200 not JSON", "POST", Reply::text(200, "fine"), "ok null", {}},
      {"POST 500 not JSON", "POST", Reply::text(500, "oops"), "error tastytrade returned 500 Internal Server Error", {}},
      {"POST 422 empty message", "POST", Reply::json(422, R"({"error":{"message":""}})"), "error ", {}},
      {"POST 422 numeric message", "POST", Reply::json(422, R"({"error":{"message":5}})"),
       "error tastytrade returned 422 Unprocessable Entity", {}},
      {"POST 422 object message", "POST", Reply::json(422, R"({"error":{"message":{"a":1}}})"),
       "error tastytrade returned 422 Unprocessable Entity", {}},
      {"DELETE 204", "DELETE", Reply::text(204, ""), "ok", {}},
      {"DELETE 200 not JSON", "DELETE", Reply::text(200, "<html>"), "ok", {}},
      {"DELETE 500 not JSON", "DELETE", Reply::text(500, "oops"),
       "error tastytrade returned 500 Internal Server Error", {}},
      {"DELETE 404 with a message", "DELETE", Reply::json(404, R"({"error":{"message":"Order not found"}})"),
       "error Order not found", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    live.route(c.method, "/t", c.reply);
    log::Capture capture;
    std::string got;
    if (c.method == "GET") got = outcome(block_on(tasty_get(ctx, "/t")));
    if (c.method == "POST") got = outcome(block_on(tasty_post(ctx, "/t", json::Value::object({}))));
    if (c.method == "DELETE") got = outcome(block_on(tasty_delete(ctx, "/t")));
    // Only the prefix is compared, since the rest is the decoder's own wording.
    if (c.expected == "decode") {
      EXPECT_TRUE(got.starts_with("error error decoding response body: ")) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
    EXPECT_EQ(test::tasty_lines(capture), c.log);
    // Every case did send its request with the right method.
    EXPECT_EQ(last().method, c.method);
  }
}

// With the stored tokens deleted, the client refuses before sending, and every listed command
// passes that refusal through in its answer. sent() staying at zero covers both parts.
TEST_F(TastyRest, NothingIsSentWithoutAToken) {
  oauth_delete_tokens(ctx, "tastytrade");
  EXPECT_EQ(outcome(block_on(tasty_get(ctx, "/customers/me/accounts"))), "error tastytrade is not connected");
  EXPECT_EQ(outcome(block_on(tasty_post(ctx, "/x", json::Value::object({})))), "error tastytrade is not connected");
  EXPECT_EQ(outcome(block_on(tasty_delete(ctx, "/x"))), "error tastytrade is not connected");
  // Every command goes through the client, so none sends anything either.
  for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
           {"tasty_account", "{}"},
           {"tasty_positions", "{}"},
           {"tasty_orders", "{}"},
           {"tasty_crypto_instruments", "{}"},
           {"tasty_option_positions", "{}"},
           {"tasty_place_order", R"({"symbol":"AAPL","side":"buy","qty":1,"orderType":"market"})"},
           {"tasty_place_bracket", R"({"symbol":"AAPL","exitSide":"sell","qty":1,"tp":1})"},
           {"tasty_place_option_order", R"({"occSymbol":"SPY 261218C00450000","side":"buy","qty":1,"orderType":"market"})"},
           {"tasty_close_position", R"({"symbol":"AAPL"})"},
           {"tasty_cancel_order", R"({"id":"4242"})"},
           {"tasty_cancel_complex", R"({"id":"77"})"},
           {"tasty_option_chain", R"({"underlying":"SPY"})"},
       }) {
    SCOPED_TRACE(name);
    const test::Answer answer = call(name, args);
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.text.find("tastytrade is not connected"), std::string::npos) << answer.text;
  }
  EXPECT_EQ(sent(), 0u);
}

// The token comes from the store at every call: one renewed by another instance is the one sent next, and after the
// keyring manager deletes the entry nothing more goes to the broker, orders included.
TEST_F(TastyRest, EveryRequestCarriesTheTokenStoredNow) {
  // Only the "ok " prefix is checked; the body does not matter here.
  EXPECT_EQ(outcome(block_on(tasty_get(ctx, "/customers/me/accounts"))).substr(0, 3), "ok ");
  // set_token changes what the fake accepts, and sign_in stores the new value. The next call
  // succeeds only if the client reads the store again rather than keeping the first token.
  live.set_token("renewed-elsewhere");
  sign_in("tastytrade", "renewed-elsewhere");
  EXPECT_EQ(outcome(block_on(tasty_get(ctx, "/customers/me/accounts"))).substr(0, 3), "ok ");
  EXPECT_EQ(last().header("Authorization"), "Bearer renewed-elsewhere");

  // Removes the entry straight from the store, not through oauth_delete_tokens.
  EXPECT_TRUE(store->remove(kOAuthService, "tastytrade").value());
  const std::size_t before = sent();
  EXPECT_EQ(outcome(block_on(tasty_get(ctx, "/customers/me/accounts"))), "error tastytrade is not connected");
  const test::Answer order = call("tasty_place_order", R"({"symbol":"AAPL","side":"buy","qty":1,"orderType":"market"})");
  EXPECT_FALSE(order.ok);
  EXPECT_NE(order.text.find("tastytrade is not connected"), std::string::npos) << order.text;
  // Neither the direct call nor the order command sent anything after the removal.
  EXPECT_EQ(sent(), before);
}

// closed_port gives a local port with nothing listening, so the connection itself fails. The error
// text comes from the HTTP client and must not contain the token.
TEST_F(TastyRest, ABrokerThatCannotBeReachedGivesTheClientsText) {
  auto o = options;
  o.production_base = "https://127.0.0.1:" + std::to_string(test::closed_port());
  set_tasty_options(ctx, o);
  const std::string got = outcome(block_on(tasty_get(ctx, "/customers/me/accounts")));
  EXPECT_TRUE(got.starts_with("error ")) << got;
  EXPECT_EQ(got.find("live-token"), std::string::npos);
}

}  // namespace
}  // namespace dk
