// The relay client against loopback relays: the authorize probe's fallback rules and texts, the token request's
// texts, the request forms (no user agent, JSON bodies), and that no redirect is ever followed.
#include <gtest/gtest.h>

#include "support.hpp"
#include "signin/oauth_providers.hpp"
#include "signin/oauth_relay.hpp"

namespace dk {
namespace {

using fakes::Reply;
using OAuthRelayClient = test::OAuthFixture;

// How one base behaves in a case: a scripted reply, or nothing listening at all.
struct Base {
  // With a reply, a fake relay listens for that base; without one, the base points at a closed
  // port.
  std::optional<Reply> reply;  // nullopt: unreachable
};
Base unreachable() { return {std::nullopt}; }
Base answers(Reply reply) { return {std::move(reply)}; }

// The fake's address when the base answers, else a loopback port nobody listens on.
std::string base_url(const Base& base, const fakes::HttpServer& server) {
  // A closed loopback port makes the connection fail at once, which is how "unreachable" is
  // produced without waiting for a timeout.
  return base.reply ? server.base_url() : "http://127.0.0.1:" + std::to_string(test::closed_port());
}

// The default relay uses two distinct https bases with no trailing slash, so paths can be appended
// directly after them.
TEST(OAuthRelayBases, AreTheFixedHttpsOrigins) {
  const OAuthRelay relay;
  EXPECT_EQ(relay.primary(), kRelayPrimaryBase);
  EXPECT_EQ(relay.fallback(), kRelayFallbackBase);
  for (const std::string& base : {relay.primary(), relay.fallback()}) {
    EXPECT_TRUE(base.starts_with("https://")) << base;
    EXPECT_FALSE(base.ends_with("/")) << base;
  }
  EXPECT_NE(relay.primary(), relay.fallback());
}

// Only 301, 302, 307 and 308 count as success; 300 and 309 do not. A non-redirect status other
// than 400 or 503, or an unreachable primary, moves the probe on to the fallback. A 400 is final:
// its string error member is used even when empty, and otherwise the text is "bad request". A 503
// is final with the not-configured text, even when the fallback would redirect.
TEST_F(OAuthRelayClient, AuthorizeProbe) {
  const std::string not_configured =
      "coinbase (live) sign-in isn't configured on the server yet -- that environment's OAuth app registration "
      "(client id + secret) is still pending.";
  struct Case {
    std::string name;
    Base first;
    Base second;
    // "@fallback" / "@primary": success with that base's authorize address; otherwise the exact error, or a
    // prefix when it ends with "*".
    std::string expected;
    bool fallback_asked;
  };
  const std::vector<Case> cases = {
      {"primary redirects", answers(Reply::redirect(302, "https://broker.example/consent")), unreachable(), "@primary",
       false},
      {"301", answers(Reply::redirect(301, "https://b/")), unreachable(), "@primary", false},
      {"308", answers(Reply::redirect(308, "https://b/")), unreachable(), "@primary", false},
      {"primary unreachable, fallback redirects", unreachable(), answers(Reply::redirect(302, "https://b/")),
       "@fallback", true},
      {"300 is no redirect", answers(Reply::text(300, "")), answers(Reply::redirect(307, "https://b/")), "@fallback",
       true},
      {"primary 500, fallback unreachable", answers(Reply::text(500, "boom")), unreachable(),
       "can't reach the sign-in service (*", true},
      {"primary 200, fallback 404", answers(Reply::text(200, "ok")), answers(Reply::text(404, "")),
       "sign-in service returned 404; try again shortly", true},
      {"309 and 502", answers(Reply::text(309, "")), answers(Reply::text(502, "")),
       "sign-in service returned 502; try again shortly", true},
      {"400 with an error member", answers(Reply::json(400, R"({"error":"unsupported env"})")), unreachable(),
       "unsupported env", false},
      {"400 with an empty error member", answers(Reply::json(400, R"({"error":""})")), unreachable(), "", false},
      {"400 with a non-string error member", answers(Reply::json(400, R"({"error":{"a":1}})")), unreachable(),
       "bad request", false},
      {"400 that is not JSON", answers(Reply::text(400, "<html>bad</html>")), unreachable(), "bad request", false},
      {"503", answers(Reply::text(503, "down")), answers(Reply::redirect(302, "https://b/")), not_configured, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::HttpServer first;
    fakes::HttpServer second;
    // Each case gets two fresh fakes, and only the bases that answer get a scripted route.
    const std::string first_base = base_url(c.first, first);
    const std::string second_base = base_url(c.second, second);
    if (c.first.reply) first.on("GET", "/coinbase/authorize", *c.first.reply);
    if (c.second.reply) second.on("GET", "/coinbase/authorize", *c.second.reply);
    const OAuthRelay relay(first_base, second_base);

    const Result<std::string> got = block_on(relay.authorize("coinbase", "live", "STATE-1", "CHALLENGE-1"));
    // On success the address is built from the answering base, with state, challenge and env in
    // that order. The redirect's Location is not used.
    if (c.expected.starts_with("@")) {
      const std::string base = c.expected == "@primary" ? first_base : second_base;
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, base + "/coinbase/authorize?state=STATE-1&code_challenge=CHALLENGE-1&env=live");
    } else {
      ASSERT_FALSE(got) << *got;
      // When the fallback is unreachable after a primary failure, the error names the fallback's
      // base and ends with "); try again shortly". It does not mention the primary's 500.
      if (c.expected.ends_with("*")) {
        EXPECT_TRUE(got.error().starts_with(c.expected.substr(0, c.expected.size() - 1))) << got.error();
        EXPECT_TRUE(got.error().ends_with("); try again shortly")) << got.error();
        EXPECT_NE(got.error().find(second_base), std::string::npos) << "the fallback's failure: " << got.error();
        EXPECT_EQ(got.error().find("500"), std::string::npos) << got.error();
      } else {
        EXPECT_EQ(got.error(), c.expected);
      }
    }
    // The fallback can only have seen a request when it was both asked and listening.
    EXPECT_EQ(second.request_count() > 0, c.fallback_asked && c.second.reply.has_value());
    for (const fakes::HttpServer* server : {&first, &second}) {
      for (const auto& request : server->requests()) {
        EXPECT_EQ(request.target, "/coinbase/authorize?state=STATE-1&code_challenge=CHALLENGE-1&env=live");
        // No User-Agent header is sent by either probe.
        EXPECT_FALSE(request.header("User-Agent")) << *request.header("User-Agent");
      }
    }
  }
}

TEST_F(OAuthRelayClient, AuthorizeSendsTheSandboxWord) {
  // With this variable set, oauth_env returns "sandbox" for tastytrade. That word appears in both
  // the not-configured text and the env query field.
  env.set("DRAVENKOL_TT_SANDBOX", "1");
  primary.on("GET", "/tastytrade/authorize", Reply::text(503, ""));
  const Result<std::string> got = block_on(options.relay.authorize("tastytrade", oauth_env(ctx, "tastytrade"), "s", "c"));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(),
            "tastytrade (sandbox) sign-in isn't configured on the server yet -- that environment's OAuth app "
            "registration (client id + secret) is still pending.");
  EXPECT_EQ(primary.requests().at(0).target, "/tastytrade/authorize?state=s&code_challenge=c&env=sandbox");
}

// Only 200 and 201 replies are decoded, and a missing access_token or a non-JSON body gives "error
// decoding response body: …". Only a transport failure, an unreachable base or a dropped
// connection, moves the request on to the fallback. Any HTTP status from the primary is final,
// even a 401 the fallback would have answered. A non-empty string error member becomes the error.
// Anything else gives the status and its reason phrase, or "<unknown status code>" for 599.
TEST_F(OAuthRelayClient, TokenRequest) {
  struct Case {
    std::string name;
    Base first;
    Base second;
    // "@ok": the reply below; otherwise the exact error, or a prefix when it ends with "*".
    std::string expected;
    bool fallback_asked;
  };
  const std::string good = test::token_body("AT", "RT", 3600);
  const std::vector<Case> cases = {
      {"primary answers", answers(Reply::json(200, good)), unreachable(), "@ok", false},
      {"201 counts as success", answers(Reply::json(201, good)), unreachable(), "@ok", false},
      {"primary unreachable", unreachable(), answers(Reply::json(200, good)), "@ok", true},
      {"primary drops the connection", answers([] {
         Reply r;
         r.close_without_reply = true;
         return r;
       }()),
       answers(Reply::json(200, good)), "@ok", true},
      {"401 with an empty error member", answers(Reply::json(401, R"({"error":""})")), answers(Reply::json(200, good)),
       "sign-in service returned 401 Unauthorized", false},
      {"400 with an error member", answers(Reply::json(400, R"({"error":"invalid_grant"})")), unreachable(),
       "invalid_grant", false},
      {"503 text", answers(Reply::text(503, "maintenance")), answers(Reply::json(200, good)),
       "sign-in service returned 503 Service Unavailable", false},
      {"502 not JSON", answers(Reply::text(502, "<html/>")), unreachable(), "sign-in service returned 502 Bad Gateway",
       false},
      {"status without a reason phrase", answers(Reply::json(599, R"({"error":7})")), unreachable(),
       "sign-in service returned 599 <unknown status code>", false},
      {"redirects are not followed", answers(Reply::redirect(307, "/elsewhere")), unreachable(),
       "sign-in service returned 307 Temporary Redirect", false},
      {"2xx without access_token", answers(Reply::json(200, R"({"refresh_token":"r"})")), unreachable(),
       "error decoding response body: *", false},
      {"2xx that is not JSON", answers(Reply::text(200, "<html/>")), answers(Reply::json(200, good)),
       "error decoding response body: *", false},
      {"both unreachable", unreachable(), unreachable(), "can't reach the sign-in service (*", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::HttpServer first;
    fakes::HttpServer second;
    const std::string first_base = base_url(c.first, first);
    const std::string second_base = base_url(c.second, second);
    if (c.first.reply) first.on("POST", "/alpaca/exchange", *c.first.reply);
    if (c.second.reply) second.on("POST", "/alpaca/exchange", *c.second.reply);
    // "/elsewhere" answers with good tokens, so following the 307 would have turned that case into
    // a success.
    first.on("GET", "/elsewhere", Reply::json(200, good));
    const OAuthRelay relay(first_base, second_base);

    const Result<TokenResponse> got = block_on(relay.token_request(
        "/alpaca/exchange?env=live", json::Value::object({{"code_verifier", "V"}, {"code", "C"}})));
    if (c.expected == "@ok") {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got->access_token, "AT");
      EXPECT_EQ(got->refresh_token, "RT");
      EXPECT_EQ(got->expires_in, 3600);
    } else {
      ASSERT_FALSE(got);
      if (c.expected.ends_with("*")) {
        EXPECT_TRUE(got.error().starts_with(c.expected.substr(0, c.expected.size() - 1))) << got.error();
      } else {
        EXPECT_EQ(got.error(), c.expected);
      }
      // When both bases are unreachable, the message names the fallback's base and closes with
      // ")".
      if (c.name == "both unreachable") {
        EXPECT_NE(got.error().find(second_base), std::string::npos) << got.error();
        EXPECT_TRUE(got.error().ends_with(")")) << got.error();
      }
    }
    EXPECT_EQ(second.request_count() > 0, c.fallback_asked && c.second.reply.has_value());
    for (const fakes::HttpServer* server : {&first, &second}) {
      for (const auto& request : server->requests()) {
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.target, "/alpaca/exchange?env=live");
        // The body lists "code" before "code_verifier", although the object was built in the other
        // order.
        EXPECT_EQ(request.body, R"({"code":"C","code_verifier":"V"})");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_FALSE(request.header("User-Agent"));
      }
    }
  }
}

}  // namespace
}  // namespace dk
