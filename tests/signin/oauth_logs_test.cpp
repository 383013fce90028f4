// Every log line of a full sign-in, a failed callback, a pasted grant and renewals is free of codes, verifiers,
// states and tokens.
#include <gtest/gtest.h>

#include "core/log.hpp"
#include "support.hpp"
#include "signin/oauth_access.hpp"

namespace dk {
namespace {

using fakes::Reply;
using OAuthLogs = test::OAuthFixture;

// Secrets gathered here are the six tokens, the authorization code, the state of each sign-in and
// the verifier sent to the relay. The captured log must contain none of them, yet it must still
// hold the connect, failure and callback lines.
TEST_F(OAuthLogs, NoSecretInAnyLine) {
  const std::vector<std::string> tokens = {"AT-first-8c1f0e", "RT-first-77d2aa", "AT-renewed-41b9",
                                           "RT-renewed-0fe3", "RT-pasted-9a9a9a", "AT-from-grant-5c5c"};
  const std::string code = "C0DE-7f3e9b21";
  primary.on("GET", "/coinbase/authorize", Reply::redirect(302, "https://broker.example/consent"));
  primary.on("POST", "/coinbase/exchange", Reply::json(200, test::token_body(tokens[0], tokens[1], 3600)));
  primary.on("POST", "/coinbase/refresh", Reply::json(200, test::token_body(tokens[2], tokens[3], 3600)));
  primary.on("POST", "/alpaca/refresh", Reply::json(200, test::token_body(tokens[5], std::nullopt, 3600)));
  primary.on("GET", "/alpaca/authorize", Reply::redirect(302, "https://broker.example/consent"));

  log::Capture capture;
  std::vector<std::string> secrets = tokens;
  secrets.push_back(code);

  // A callback with the wrong state, then a good sign-in.
  const auto first = call("oauth_begin", R"({"provider":"coinbase"})");
  ASSERT_TRUE(first.ok) << first.text;
  // The first sign-in's state is recorded too. Its callback carries "state=wrong", and the log
  // must not print the expected state when reporting a mismatch.
  secrets.push_back(test::query_value(json::Value::parse(first.text).value().as_string(), "state"));
  test::browser_get(port_of("coinbase"), "/cb?code=" + code + "&state=wrong");
  // Waiting for the first event makes sure the failed sign-in has finished before the second
  // oauth_begin replaces it.
  ASSERT_TRUE(app.wait_for_events(1));

  const auto second = call("oauth_begin", R"({"provider":"coinbase"})");
  ASSERT_TRUE(second.ok) << second.text;
  const std::string state = test::query_value(json::Value::parse(second.text).value().as_string(), "state");
  secrets.push_back(state);
  test::browser_get(port_of("coinbase"), "/cb?code=" + code + "&state=" + state);
  ASSERT_TRUE(app.wait_for_events(2));
  // The verifier is read from the body of the last request the primary received, which is the code
  // exchange.
  const std::string verifier =
      json::Value::parse(primary.requests().back().body).value().find("code_verifier")->as_string();
  secrets.push_back(verifier);

  // A renewal, a pasted grant and its first use, a failed renewal.
  now->store(kStartTime + 3600);
  EXPECT_EQ(block_on(oauth_access_token(ctx, "coinbase")).value(), tokens[2]);
  // The pasted refresh token is surrounded by spaces inside the JSON string, so the stored grant
  // does not differ from the token by whitespace alone.
  EXPECT_EQ(call("oauth_set_grant", R"({"provider":"alpaca","refreshToken":" )" + tokens[4] + R"( "})"),
            test::ok("null"));
  EXPECT_EQ(block_on(oauth_access_token(ctx, "alpaca")).value(), tokens[5]);
  // The renewal is made to fail with a 401 and an empty error member, so that failure path also
  // writes log lines that must stay free of secrets.
  primary.on("POST", "/coinbase/refresh", Reply::json(401, R"({"error":""})"));
  now->store(kStartTime + 100'000);
  EXPECT_FALSE(block_on(oauth_access_token(ctx, "coinbase")));

  const std::string logs = capture.text();
  EXPECT_NE(logs.find("[oauth][INFO] coinbase connected"), std::string::npos) << logs;
  EXPECT_NE(logs.find("[oauth][WARN] coinbase connect failed: state mismatch"), std::string::npos) << logs;
  EXPECT_NE(logs.find("callback: has_code=true has_state=true state_match=true error=None desc=None"),
            std::string::npos)
      << logs;
  // An empty secret would be found at position 0 of any text, so emptiness is ruled out before the
  // search.
  for (const std::string& secret : secrets) {
    ASSERT_FALSE(secret.empty());
    EXPECT_EQ(logs.find(secret), std::string::npos) << secret << " in:\n" << logs;
  }
}

}  // namespace
}  // namespace dk
