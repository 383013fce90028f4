// The shared dxlink pieces through their users: the token cache and its expiry, a refused token in streams and
// history alike, the wss rule, the supervisors' back-off and the one-supervisor rule under a command storm.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"
#include "stream_support.hpp"
#include "tastytrade/quote_token.hpp"

namespace dk::test {
namespace {

using DxSession = StreamFixture;

// Counts exact matches; the tests use it on targets(), which lists only the production fake's
// requests, to count how many times a quote token was fetched.
long count_of(const std::vector<std::string>& all, const std::string& one) {
  return std::count(all.begin(), all.end(), one);
}

TEST_F(DxSession, TokenCacheReuseAndExactExpiry) {
  auto fetch = [&] { return block_on(tasty_quote_token(ctx)); };
  TastyQuoteTokenOutcome first = fetch();
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_EQ(first.value.token, "dx-token");
  EXPECT_EQ(first.value.dxlink_url, dx.url());
  // The fixture clock starts at 1,700,000,000 and the fake's token is good for 43,200 seconds, so
  // the token expires at 1,700,043,200.
  EXPECT_EQ(first.value.expires_at, 1'700'000'000 + 43'200);
  // One second before expiry the cached token is still handed out, so the fetch count stays at 1.
  unix_now->store(1'700'000'000 + 43'199);
  EXPECT_TRUE(fetch().ok);
  EXPECT_EQ(count_of(targets(), "GET /api-quote-tokens"), 1);
  // At exactly expires_at the cache counts as expired, and a second fetch reaches the fake.
  unix_now->store(1'700'000'000 + 43'200);
  EXPECT_TRUE(fetch().ok);
  EXPECT_EQ(count_of(targets(), "GET /api-quote-tokens"), 2);

  // Each broken reply pairs with the error it must give: a token that is not a string, a null
  // dxlink-url, or no data at all.
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {R"({"data":{"token":5}})", "no quote token in the response"},
      {R"({"data":{"token":"t","dxlink-url":null}})", "no dxlink-url in the response"},
      {R"({"nothing":1})", "no quote token in the response"},
  };
  for (const Case& c : cases) {
    live.route("GET", "/api-quote-tokens", fakes::Reply::json(200, c.body));
    // Moving the clock 50,000 seconds takes it past any cached token's 43,200-second life, so
    // every case reaches the route that was just replaced.
    unix_now->fetch_add(50'000);
    TastyQuoteTokenOutcome out = fetch();
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.error, c.error);
    // A malformed reply is a plain error and does not count as a sign-out.
    EXPECT_FALSE(out.signed_out);
  }
}

// The streaming token belongs to the sign-in it was fetched under: once the sign-in is removed outside this process
// the cached one is not handed out (the outcome says signed out), and another login fetches its own.
TEST_F(DxSession, TheTokenCacheFollowsTheSignIn) {
  auto fetch = [&] { return block_on(tasty_quote_token(ctx)); };
  ASSERT_TRUE(fetch().ok);
  // Removing the stored OAuth tokens straight from the store stands for a sign-out made outside
  // this process.
  EXPECT_TRUE(store->remove(kOAuthService, "tastytrade").value());
  const TastyQuoteTokenOutcome gone = fetch();
  EXPECT_FALSE(gone.ok);
  EXPECT_TRUE(gone.signed_out);
  EXPECT_EQ(gone.error, "tastytrade is not connected");

  live.set_token("other-token");
  sign_in("tastytrade", "other-token");
  // Two good fetches but a total of only two requests: the first login's fetch plus a single one
  // for the new login, whose token the second call reuses from the cache.
  EXPECT_TRUE(fetch().ok);
  EXPECT_TRUE(fetch().ok);
  EXPECT_EQ(count_of(targets(), "GET /api-quote-tokens"), 2);
}

TEST_F(DxSession, RefusedTokenEndsTheSessionAndIsFetchedAnew) {
  // A 200 ms authorisation limit lets the first scripted session, which never gets authorised, end
  // quickly instead of waiting the fixture's 10 seconds.
  stream.auth_limit = std::chrono::milliseconds(200);
  // The options were already applied in the constructor, so the change takes effect only when they
  // are applied again.
  restart_timing();
  // Never authorised: AUTH goes out, nothing comes back.
  dx.push({FakeDxlink::wait_texts(1), FakeDxlink::text(R"({"type":"AUTH_STATE","state":"UNAUTHORIZED"})"),
           FakeDxlink::wait_texts(2), FakeDxlink::Step::hang()});
  // An ERROR before authorisation.
  dx.push({FakeDxlink::wait_texts(1), FakeDxlink::text(R"({"type":"ERROR","message":"token expired"})"),
           FakeDxlink::Step::hang()});
  // The third session just hangs, which keeps the supervisor busy until shutdown.
  dx.push({FakeDxlink::Step::hang()});
  EXPECT_EQ(sync("tasty_watch", R"({"symbols":["stock:AAPL"]})"), ok("null"));
  ASSERT_TRUE(eventually([&] { return app.events("tasty-stream").size() >= 2; }));
  // Three fetches, one per session, show that a refused token is fetched anew and not reused from
  // the cache.
  ASSERT_TRUE(eventually([&] { return count_of(targets(), "GET /api-quote-tokens") >= 3; }));
  sync("tasty_stream_shutdown");
  std::vector<std::string> errors;
  for (const auto& line : dx_lines(capture)) {
    // Nineteen is the length of "WARN stream error: ", so only the error text is kept.
    if (line.starts_with("WARN stream error: ")) errors.push_back(line.substr(19));
  }
  ASSERT_GE(errors.size(), 2u);
  // An UNAUTHORIZED state is reported as "token not accepted", while an ERROR frame passes its own
  // message through.
  EXPECT_EQ(errors[0], "dxlink: token not accepted");
  EXPECT_EQ(errors[1], "dxlink: token expired");
}

TEST_F(DxSession, HistoryFailsOnARefusedToken) {
  stream.history_budget = std::chrono::milliseconds(300);
  restart_timing();
  dx.push({FakeDxlink::wait_texts(1), FakeDxlink::text(R"({"type":"AUTH_STATE","state":"UNAUTHORIZED"})"),
           FakeDxlink::Step::hang()});
  dx.push({FakeDxlink::wait_texts(1), FakeDxlink::text(R"({"type":"ERROR","message":"bad token"})"),
           FakeDxlink::Step::hang()});
  EXPECT_EQ(call("tasty_history", R"({"symbol":"stock:AAPL"})"), error("dxlink: token not accepted"));
  EXPECT_EQ(call("tasty_history", R"({"symbol":"stock:AAPL"})"), error("dxlink: bad token"));
  // Each history call opens its own session, and the refused token is not kept, so two calls make
  // two fetches.
  EXPECT_EQ(count_of(targets(), "GET /api-quote-tokens"), 2);
  EXPECT_TRUE(has_line(capture, "WARN tasty_history stock:AAPL: dxlink: bad token"));
}

TEST_F(DxSession, TheTokenGoesOnlyToAWssAddress) {
  live.route("GET", "/api-quote-tokens",
             fakes::Reply::json(200, token_reply("dx-token", "ws://127.0.0.1:" + std::to_string(dx.server.port()) + "/")));
  EXPECT_EQ(call("tasty_history", R"({"symbol":"stock:AAPL"})"), error("dxlink-url is not a wss:// address"));
  EXPECT_EQ(sync("tasty_watch", R"({"symbols":[]})"), ok("null"));
  ASSERT_TRUE(eventually([&] { return has_line(capture, "WARN stream error: dxlink-url is not a wss:// address"); }));
  sync("tasty_stream_shutdown");
  // Zero accepted connections shows the token never went to the plain address.
  EXPECT_EQ(dx.server.connections_accepted(), 0u);
  for (const auto& line : dx_lines(capture)) EXPECT_FALSE(line.starts_with("INFO connecting")) << line;
}

TEST_F(DxSession, BackoffDoublesToTheCap) {
  live.route("GET", "/api-quote-tokens", fakes::Reply::json(500, R"({"error":{"message":"down for now"}})"));
  EXPECT_EQ(sync("tasty_watch", R"({"symbols":[]})"), ok("null"));
  ASSERT_TRUE(eventually([&] { return backoffs().size() >= 6; }));
  sync("tasty_stream_shutdown");
  auto seen = backoffs();
  seen.resize(6);
  // With a 5 ms first wait and a 150 ms cap, repeated failures give 10, 20, 40 and 80 ms, then 160
  // is held to 150 and stays there.
  EXPECT_EQ(seen, (std::vector<long>{10, 20, 40, 80, 150, 150}));
  EXPECT_TRUE(has_line(capture, "WARN stream error: quote token: down for now"));
}

TEST_F(DxSession, BackoffAfterALongSessionIsTheFirstWait) {
  stream.backoff.long_enough = std::chrono::milliseconds(100);
  restart_timing();
  // The session lasts 150 ms, more than the 100 ms long_enough, so the wait after it falls back to
  // the first 5 ms; the next session drops at once and doubles the wait to 10 ms.
  dx.push({FakeDxlink::Step::sleep(std::chrono::milliseconds(150)), FakeDxlink::Step::drop()});
  dx.push({FakeDxlink::Step::drop()});
  EXPECT_EQ(sync("tasty_watch", R"({"symbols":[]})"), ok("null"));
  ASSERT_TRUE(eventually([&] { return backoffs().size() >= 2; }));
  sync("tasty_stream_shutdown");
  auto seen = backoffs();
  seen.resize(2);
  EXPECT_EQ(seen, (std::vector<long>{5, 10}));
}

TEST_F(DxSession, CommandStormNeverRunsTwoSupervisors) {
  // A fixed seed makes the 300-command storm the same on every run, and the random short sleeps
  // vary how the commands interleave with the supervisor's tasks.
  std::mt19937 random(7);
  for (int i = 0; i < 300; ++i) {
    switch (random() % 4) {
      case 0: sync("tasty_stream_start", R"({"symbol":"stock:A"})"); break;
      case 1: sync("tasty_stream_stop", R"({"symbol":"stock:A"})"); break;
      case 2: sync("tasty_stream_shutdown"); break;
      default: sync("tasty_watch", R"({"symbols":["stock:B"]})"); break;
    }
    if (random() % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
  }
  stop_all();
  // most_live is the highest number of supervisors ever live at once, and live must be back to
  // zero after stop_all.
  EXPECT_LE(tasty_stream_slot(ctx)->most_live.load(), 1);
  EXPECT_EQ(tasty_stream_slot(ctx)->live.load(), 0);
}

}  // namespace
}  // namespace dk::test
