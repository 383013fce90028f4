// The browser sign-in end to end over loopback: oauth_begin, a raw TCP browser calling the listener, the fake relay
// (primary and fallback) exchanging the code, tokens saved in chunks and "oauth-result" reported; then renewals,
// the deadline, callbacks that fail, a second sign-in replacing the first, and a port that is taken.
#include <gtest/gtest.h>

#include "support.hpp"
#include "records/sign_in.hpp"
#include "runtime/tcp.hpp"
#include "signin/oauth_access.hpp"
#include "signin/oauth_callback.hpp"
#include "signin/oauth_pkce.hpp"

namespace dk {
namespace {

using namespace std::chrono_literals;

using fakes::Reply;

struct OAuthSignIn : test::OAuthFixture {
  // oauth_begin's authorize address, or "" after a failure of the command.
  std::string begin(const std::string& provider) {
    const test::Answer answer = call("oauth_begin", R"({"provider":")" + provider + "\"}");
    EXPECT_TRUE(answer.ok) << answer.text;
    if (!answer.ok) return {};
    return json::Value::parse(answer.text).value().as_string();
  }
  // A missing event returns a placeholder instead of indexing past the end, so the comparison that
  // follows fails cleanly.
  std::string event_payload(std::size_t index) {
    EXPECT_TRUE(app.wait_for_events(index + 1));
    const auto events = app.events();
    if (events.size() <= index) return "<no event>";
    EXPECT_EQ(events[index].first, "oauth-result");
    return events[index].second;
  }
  std::string access_token(const std::string& provider) {
    auto token = block_on(oauth_access_token(ctx, provider));
    return token ? *token : "error: " + std::string(token.error());
  }
  static Reply dropped() {
    Reply r;
    r.close_without_reply = true;
    return r;
  }
};

// Once a port has been let go by the listener, the test can bind it.
bool port_is_free(std::uint16_t port) {
  return test::oauth_eventually([&] { return TcpListener::bind("127.0.0.1", port).has_value(); });
}

TEST_F(OAuthSignIn, EndToEndThenRenewal) {
  const std::uint16_t port = port_of("coinbase");
  // A 2,300-character access token makes the stored JSON longer than one 1,200-character chunk.
  const std::string access(2300, 'A');
  primary.on("GET", "/coinbase/authorize", Reply::redirect(302, "https://broker.example/consent"));
  primary.on("POST", "/coinbase/exchange", dropped());
  fallback.on("POST", "/coinbase/exchange", Reply::json(200, test::token_body(access, "refresh-1", 3600)));

  const std::string address = begin("coinbase");
  const std::string state = test::query_value(address, "state");
  const std::string challenge = test::query_value(address, "code_challenge");
  EXPECT_EQ(address, primary.url("/coinbase/authorize?state=" + state + "&code_challenge=" + challenge + "&env=live"));
  // The state comes from 24 random bytes, giving 32 characters. The challenge is the 43-character
  // hash of the verifier.
  EXPECT_EQ(state.size(), 32u);
  EXPECT_EQ(challenge.size(), 43u);

  // The browser asks for the site icon first, then comes back with the callback in three pieces.
  EXPECT_EQ(test::browser_get(port, "/favicon.ico"), std::string(kOAuthNotFoundAnswer));
  // The request head arrives in three writes that split "state" and the Host header, so the
  // listener must gather a full head before parsing. The code's "%2F" reaches the relay decoded as
  // "/".
  EXPECT_EQ(test::browser_request(port, {"GET /cb?code=C0DE-1%2Fx&st", "ate=" + state + " HTTP/1.1\r\nHost: 127.0",
                                         ".0.1\r\nAccept: */*\r\n\r\n"}),
            oauth_page_answer(true));
  EXPECT_EQ(event_payload(0), R"({"ok":true,"provider":"coinbase"})");
  // A new sign-in, which what brokers said about the earlier login must not outlive.
  EXPECT_EQ(oauth_sign_in_generation(ctx, "coinbase"), 1u);

  // The code went to the fallback (the primary dropped the connection), with the verifier behind the challenge.
  ASSERT_EQ(fallback.request_count(), 1u);
  const fakes::ReceivedRequest exchange = fallback.requests()[0];
  EXPECT_EQ(exchange.target, "/coinbase/exchange?env=live");
  const json::Value body = json::Value::parse(exchange.body).value();
  EXPECT_EQ(body.find("code")->as_string(), "C0DE-1/x");
  const std::string verifier = body.find("code_verifier")->as_string();
  EXPECT_EQ(verifier.size(), 64u);
  EXPECT_EQ(oauth_challenge(verifier), challenge);
  EXPECT_EQ(exchange.body, R"({"code":"C0DE-1/x","code_verifier":")" + verifier + "\"}");

  // Saved in chunks of 1,200 characters.
  const std::int64_t expires_at = kStartTime + 3600;
  const std::string stored = json::to_json(StoredTokens{access, "refresh-1", expires_at});
  auto entries = store->oauth_entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries["coinbase"], stored.substr(0, 1200));
  EXPECT_EQ(entries["coinbase#1"], stored.substr(1200));
  EXPECT_EQ(call("oauth_connected", R"({"provider":"coinbase"})"), test::ok("true"));

  // 61 seconds left: used as it is. 60 seconds left: renewed first (the old refresh token kept).
  primary.on("POST", "/coinbase/refresh", Reply::json(200, test::token_body("renewed-1", std::nullopt, 1800)));
  const std::size_t asked = primary.request_count();
  now->store(expires_at - 61);
  EXPECT_EQ(access_token("coinbase"), access);
  EXPECT_EQ(primary.request_count(), asked);
  now->store(expires_at - 60);
  EXPECT_EQ(access_token("coinbase"), "renewed-1");
  ASSERT_EQ(primary.request_count(), asked + 1);
  EXPECT_EQ(primary.requests().back().target, "/coinbase/refresh?env=live");
  EXPECT_EQ(primary.requests().back().body, R"({"refresh_token":"refresh-1"})");
  EXPECT_EQ(store->oauth_entries(),
            (std::map<std::string, std::string>{{"coinbase", json::to_json(StoredTokens{
                                                                 "renewed-1", "refresh-1", expires_at - 60 + 1800})}}));

  // A renewal without a lifetime stores expiry 0, and such a token is never renewed again.
  primary.on("POST", "/coinbase/refresh", Reply::json(200, test::token_body("forever", "refresh-2", std::nullopt)));
  now->store(expires_at + 5000);
  EXPECT_EQ(access_token("coinbase"), "forever");
  now->store(expires_at + 50'000'000);
  EXPECT_EQ(access_token("coinbase"), "forever");
  EXPECT_EQ(call("oauth_probe", R"({"provider":"coinbase"})"), test::ok("null"));
  EXPECT_EQ(primary.request_count(), asked + 2);
  EXPECT_EQ(oauth_load_tokens(ctx, "coinbase")->expires_at, 0);
  // Renewals emit no events; only the sign-in reported one.
  EXPECT_EQ(app.events().size(), 1u);
  // Renewals keep the sign-in.
  EXPECT_EQ(oauth_sign_in_generation(ctx, "coinbase"), 1u);
}

// One 300 ms deadline covers both the browser wait and the hanging exchange. Either way a timeout
// event is reported, the port is released and no tokens are saved.
TEST_F(OAuthSignIn, DeadlineCoversTheWaitAndTheExchange) {
  struct Case {
    std::string name;
    bool browser_comes;
  };
  apply([](OAuthOptions& o) { o.sign_in_deadline = 300ms; });
  primary.on("GET", "/alpaca/authorize", Reply::redirect(302, "https://b/"));
  Reply hang;
  hang.hang = true;
  primary.on("POST", "/alpaca/exchange", hang);
  std::size_t events = 0;
  for (const Case& c : std::vector<Case>{{"no browser returns", false}, {"the relay never answers", true}}) {
    SCOPED_TRACE(c.name);
    const std::string state = test::query_value(begin("alpaca"), "state");
    if (c.browser_comes) {
      EXPECT_EQ(test::browser_get(port_of("alpaca"), "/cb?code=x&state=" + state), oauth_page_answer(true));
    }
    EXPECT_EQ(event_payload(events++),
              R"({"error":"timed out waiting for the browser sign-in","ok":false,"provider":"alpaca"})");
    EXPECT_TRUE(port_is_free(port_of("alpaca")));
  }
  EXPECT_FALSE(oauth_load_tokens(ctx, "alpaca"));
}

// Each case first saves "earlier" tokens. A failing callback gets the failure page and the event
// carries the error, with no exchange made and the earlier tokens kept. The "/cbx" case succeeds
// despite its error field, and its undecodable "c%zz" code is sent to the relay as written.
TEST_F(OAuthSignIn, CallbackOutcomes) {
  struct Case {
    std::string name;
    std::string target;  // {S} stands for the sign-in's state
    bool good;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"another state", "/cb?code=c&state=not-the-state", false, "state mismatch or missing code in the sign-in response"},
      {"no code and no error", "/cb?state={S}", false, "state mismatch or missing code in the sign-in response"},
      {"denied with a description", "/cb?error=access_denied&error_description=User+denied", false,
       "sign-in failed: access_denied - User denied"},
      {"an error alone", "/cb?error=server_error&error_description=", false, "sign-in failed: server_error"},
      {"a good callback under /cbx that also carries an error", "/cbx?error=odd&code=c%zz&state={S}", true, ""},
  };
  primary.on("GET", "/tastytrade/authorize", Reply::redirect(302, "https://b/"));
  primary.on("POST", "/tastytrade/exchange", Reply::json(200, test::token_body("new", "r", 60)));
  std::size_t events = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(oauth_save_tokens(ctx, "tastytrade", StoredTokens{"earlier", "r0", 5}));
    const std::size_t exchanges = primary.request_count();
    const std::string state = test::query_value(begin("tastytrade"), "state");
    std::string target = c.target;
    // "{S}" is swapped for the state of this run's own sign-in, since every oauth_begin draws a
    // new one.
    if (auto at = target.find("{S}"); at != std::string::npos) target.replace(at, 3, state);
    EXPECT_EQ(test::browser_get(port_of("tastytrade"), target), oauth_page_answer(c.good));
    const std::string payload = event_payload(events++);
    if (c.good) {
      EXPECT_EQ(payload, R"({"ok":true,"provider":"tastytrade"})");
      // A position of 1 means the body starts with {"code":"c%zz".
      EXPECT_EQ(primary.requests().back().body.find(R"("code":"c%zz")"), 1u);
      EXPECT_EQ(oauth_load_tokens(ctx, "tastytrade")->access_token, "new");
    } else {
      EXPECT_EQ(payload, json::to_json(OAuthResult::failed("tastytrade", c.error)));
      EXPECT_EQ(primary.request_count(), exchanges + 1) << "only the authorize probe, no exchange";
      EXPECT_EQ(oauth_load_tokens(ctx, "tastytrade")->access_token, "earlier");
    }
  }
}

// Here the callback itself is good, so the browser sees the success page while the event reports
// the later failure. The earlier tokens and a generation of 0 survive each failure. For the
// refusing store, 66 is the length of the single chunk being written.
TEST_F(OAuthSignIn, FailuresAfterTheCallbackKeepTheEarlierTokens) {
  using Op = test::ScriptedStore::Op;
  struct Case {
    std::string name;
    Reply reply;
    bool store_refuses;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"the relay refuses the code", Reply::json(400, R"({"error":"invalid_grant"})"), false, "invalid_grant"},
      {"the relay fails", Reply::text(500, "oops"), false, "sign-in service returned 500 Internal Server Error"},
      {"the reply has no token", Reply::json(200, "{}"), false, "error decoding response body: *"},
      {"the store refuses", Reply::json(200, test::token_body("new", "r", 60)), true,
       "chunk 0 (66 chars): keyring locked"},
  };
  primary.on("GET", "/coinbase/authorize", Reply::redirect(302, "https://b/"));
  std::size_t events = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(oauth_save_tokens(ctx, "coinbase", StoredTokens{"earlier", "r0", 5}));
    primary.on("POST", "/coinbase/exchange", c.reply);
    if (c.store_refuses) {
      store->refuse([](Op op, const std::string&) -> std::optional<std::string> {
        return op == Op::Write ? std::optional<std::string>("keyring locked") : std::nullopt;
      });
    }
    const std::string state = test::query_value(begin("coinbase"), "state");
    EXPECT_EQ(test::browser_get(port_of("coinbase"), "/cb?code=c&state=" + state), oauth_page_answer(true));
    const json::Value payload = json::Value::parse(event_payload(events++)).value();
    // Refusal is lifted after the event is read, so the check below and the next case's save can
    // use the store.
    store->refuse(nullptr);
    EXPECT_FALSE(payload.find("ok")->as_bool());
    const std::string error = payload.find("error")->as_string();
    if (c.error.ends_with("*")) {
      EXPECT_TRUE(error.starts_with(c.error.substr(0, c.error.size() - 1))) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(oauth_load_tokens(ctx, "coinbase")->access_token, "earlier");
    EXPECT_EQ(oauth_sign_in_generation(ctx, "coinbase"), 0u);
  }
}

// Starting coinbase ends alpaca's wait: its port is released and it reports no event. A second
// coinbase sign-in draws a new state and takes over the port. Only the successful sign-in reports
// an event, and ending with nothing pending adds none.
TEST_F(OAuthSignIn, ASecondSignInEndsTheFirstAndTakesItsPort) {
  primary.on("GET", "/coinbase/authorize", Reply::redirect(302, "https://b/"));
  primary.on("GET", "/alpaca/authorize", Reply::redirect(302, "https://b/"));
  primary.on("POST", "/coinbase/exchange", Reply::json(200, test::token_body("second", "r", 60)));

  // Another provider's wait is ended: its port closes and it reports nothing.
  begin("alpaca");
  EXPECT_EQ(test::browser_get(port_of("alpaca"), "/favicon.ico"), std::string(kOAuthNotFoundAnswer));
  const std::string first_state = test::query_value(begin("coinbase"), "state");
  EXPECT_TRUE(port_is_free(port_of("alpaca")));

  // The same provider again: the new listener gets the port the first one held.
  const std::string second_state = test::query_value(begin("coinbase"), "state");
  EXPECT_NE(first_state, second_state);
  EXPECT_EQ(test::browser_get(port_of("coinbase"), "/cb?code=c&state=" + second_state), oauth_page_answer(true));
  EXPECT_EQ(event_payload(0), R"({"ok":true,"provider":"coinbase"})");
  block_on(oauth_end_pending_sign_in(ctx));
  EXPECT_EQ(app.events().size(), 1u);
}

// A connection that sends nothing is held open while the real callback arrives on another one, and
// the callback is still answered. Once the 200 ms head limit passes, the idle connection is closed
// with no bytes written.
TEST_F(OAuthSignIn, AnIdleConnectionDoesNotBlockTheCallback) {
  apply([](OAuthOptions& o) { o.request_head_limit = 200ms; });
  primary.on("GET", "/alpaca/authorize", Reply::redirect(302, "https://b/"));
  primary.on("POST", "/alpaca/exchange", Reply::json(200, test::token_body("t", "r", 60)));
  const std::string state = test::query_value(begin("alpaca"), "state");

  // A speculative connection that never sends a byte, held open while the real request comes on another one.
  std::promise<std::optional<std::string>> idle_answer;
  std::thread idle([&] { idle_answer.set_value(test::browser_request(port_of("alpaca"), {})); });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(test::browser_get(port_of("alpaca"), "/cb?code=c&state=" + state), oauth_page_answer(true));
  idle.join();
  EXPECT_EQ(idle_answer.get_future().get(), std::string());
  EXPECT_EQ(event_payload(0), R"({"ok":true,"provider":"alpaca"})");
}

// Calling the listener directly, it answers the favicon with 404 and the mismatching callback with
// the failure page. It returns the mismatch text and emits no event itself.
TEST_F(OAuthSignIn, TheListenerAloneAnswersAndEndsWithItsText) {
  const std::uint16_t port = port_of("alpaca");
  std::promise<std::optional<std::string>> page;
  std::thread browser([&] {
    test::browser_get(port, "/favicon.ico");
    page.set_value(test::browser_get(port, "/cb?code=c&state=other"));
  });
  const Result<void> ended = block_on(oauth_callback_listener(ctx, "alpaca", port, "the-state", "v", options));
  browser.join();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "state mismatch or missing code in the sign-in response");
  EXPECT_EQ(page.get_future().get(), oauth_page_answer(false));
  EXPECT_TRUE(app.events().empty());
}

TEST_F(OAuthSignIn, ATakenPortIsReported) {
  // The short grace period limits how long the sign-in waits for the taken port to be released
  // before reporting the bind error.
  apply([](OAuthOptions& o) { o.port_release_grace = 50ms; });
  const test::Listener someone_else(port_of("alpaca"));
  primary.on("GET", "/alpaca/authorize", Reply::redirect(302, "https://b/"));
  begin("alpaca");
  // The error names the port and the system's reason for the failed bind.
  const std::string error = "couldn't open the local sign-in port " + std::to_string(port_of("alpaca")) +
                            " (Address already in use); close whatever is using it and retry";
  EXPECT_EQ(event_payload(0), json::to_json(OAuthResult::failed("alpaca", error)));
}

// A 400 from the authorize probe is returned directly by oauth_begin. The fallback is never asked,
// no listener is started and no event follows.
TEST_F(OAuthSignIn, ARefusedAuthorizeStartsNoWait) {
  primary.on("GET", "/alpaca/authorize", Reply::json(400, R"({"error":"alpaca is paused"})"));
  EXPECT_EQ(call("oauth_begin", R"({"provider":"alpaca"})"), test::error("alpaca is paused"));
  EXPECT_EQ(fallback.request_count(), 0u);
  // Nothing listens on the callback port.
  EXPECT_TRUE(TcpListener::bind("127.0.0.1", port_of("alpaca")).has_value());
  block_on(oauth_end_pending_sign_in(ctx));
  EXPECT_TRUE(app.events().empty());
}

}  // namespace
}  // namespace dk
