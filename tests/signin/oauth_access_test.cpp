// Access tokens: when the stored token is used and when it is renewed through the relay, the error texts, a renewal
// whose save fails, the sandbox set, entries changed by other programs, concurrent callers sharing one renewal, and a
// slow credential store that leaves the runtime's threads free.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "support.hpp"
#include "runtime/timer.hpp"
#include "signin/oauth_access.hpp"

namespace dk {
namespace {

using namespace std::chrono_literals;

using fakes::Reply;
using Op = test::ScriptedStore::Op;
using OAuthAccess = test::OAuthFixture;

// Errors gain an "error: " prefix, so case tables can list tokens and failure texts in one string
// column.
std::string outcome(const Result<std::string>& token) { return token ? *token : "error: " + std::string(token.error()); }

// What `count` callers asking for Coinbase's token at the same time each get.
std::vector<Result<std::string>> tokens_at_once(Context& ctx, std::size_t count) {
  // The slots are sized before any task starts and never resized, so the reference each task holds
  // stays valid until it finishes.
  std::vector<std::optional<Result<std::string>>> slots(count);
  std::vector<TaskHandle> callers;
  for (auto& slot : slots) {
    // ctx and out are coroutine parameters, not lambda captures: parameters are kept in the
    // coroutine frame, while captures would die with the temporary lambda before the task runs.
    callers.push_back(spawn([](Context& ctx, std::optional<Result<std::string>>& out) -> Task<void> {
      out.emplace(co_await oauth_access_token(ctx, "coinbase"));
    }(ctx, slot)));
  }
  for (const TaskHandle& caller : callers) caller.wait();
  std::vector<Result<std::string>> tokens;
  // A slot still empty after its task finished becomes the failure "no answer".
  for (auto& slot : slots) tokens.push_back(slot ? std::move(*slot) : fail(std::string("no answer")));
  return tokens;
}

TEST_F(OAuthAccess, UseOrRenew) {
  constexpr std::int64_t t = kStartTime;
  struct Case {
    std::string name;
    std::optional<std::string> stored;  // the stored text; nullopt: nothing stored
    std::string expected;
    bool renews;
    std::optional<std::string> refresh_after;
  };
  auto text = [](const char* access, std::optional<std::string> refresh, std::int64_t expires_at) {
    return json::to_json(StoredTokens{access, std::move(refresh), expires_at});
  };
  // A stored token is used while more than 60 seconds remain: t+61 is used and t+60 renews. An
  // expiry of 0 means unknown and never renews, even with an empty token. An expiry of 1 with an
  // empty token renews. The two cases at the smallest int64 must renew instead of wrapping around.
  // A due token without a refresh token, a missing entry and an unreadable entry each give their
  // error.
  const std::vector<Case> cases = {
      {"61 seconds left", text("a", "r", t + 61), "a", false, "r"},
      {"60 seconds left", text("a", "r", t + 60), "renewed", true, "r"},
      {"long expired", text("a", "r", t - 1000), "renewed", true, "r"},
      {"no known expiry", text("a", "r", 0), "a", false, "r"},
      {"the smallest expiry", text("a", "r", std::numeric_limits<std::int64_t>::min()), "renewed", true, "r"},
      {"an expiry within the margin of the smallest", text("a", "r", std::numeric_limits<std::int64_t>::min() + 59),
       "renewed", true, "r"},
      {"no known expiry, empty token", text("", std::nullopt, 0), "", false, std::nullopt},
      {"pasted grant", text("", "pasted", 1), "renewed", true, "pasted"},
      {"due without a refresh token", text("a", std::nullopt, t + 60),
       "error: coinbase session expired; reconnect in the broker panel", false, std::nullopt},
      {"nothing stored", std::nullopt, "error: coinbase is not connected", false, std::nullopt},
      {"a text that does not read", std::string(R"({"access_token":1})"), "error: coinbase is not connected", false,
       std::nullopt},
  };
  // One relay reply serves every case. It carries no refresh token, so the stored refresh token
  // must be kept, and its expiry of 100 is stored as t + 100.
  primary.on("POST", "/coinbase/refresh", Reply::json(200, test::token_body("renewed", std::nullopt, 100)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty entry, then stores only its own text.
    oauth_delete_tokens(ctx, "coinbase");
    if (c.stored) store->put("coinbase", *c.stored);
    const std::size_t before = primary.request_count();
    EXPECT_EQ(outcome(block_on(oauth_access_token(ctx, "coinbase"))), c.expected);
    EXPECT_EQ(primary.request_count(), before + (c.renews ? 1 : 0));
    // oauth_probe succeeds with null when a token is available, and otherwise fails with the same
    // error text without the prefix.
    const std::string probe = c.expected.starts_with("error: ") ? c.expected.substr(7) : "null";
    EXPECT_EQ(test::call_and_wait(router, "oauth_probe", R"({"provider":"coinbase"})", &app),
              (test::Answer{!c.expected.starts_with("error: "), probe}));
    if (c.renews) {
      const auto loaded = oauth_load_tokens(ctx, "coinbase");
      ASSERT_TRUE(loaded);
      EXPECT_EQ(loaded->access_token, "renewed");
      EXPECT_EQ(loaded->refresh_token, c.refresh_after);
      EXPECT_EQ(loaded->expires_at, t + 100);
      EXPECT_EQ(primary.requests().back().body, R"({"refresh_token":")" + *c.refresh_after + "\"}");
    }
  }
  // A provider that was never stored reads as not connected.
  EXPECT_EQ(call("oauth_connected", R"({"provider":"alpaca"})"), test::ok("false"));
}

TEST_F(OAuthAccess, ARefusedRenewalChangesNothing) {
  // A 400 from the relay passes its error text through unchanged. The stored entries stay as they
  // were, and the fallback relay is never asked.
  primary.on("POST", "/alpaca/refresh", Reply::json(400, R"({"error":"refresh token revoked"})"));
  ASSERT_TRUE(oauth_save_tokens(ctx, "alpaca", StoredTokens{"a", "r", 1}));
  const auto before = store->oauth_entries();
  EXPECT_EQ(outcome(block_on(oauth_access_token(ctx, "alpaca"))), "error: refresh token revoked");
  EXPECT_EQ(call("oauth_probe", R"({"provider":"alpaca"})"), test::error("refresh token revoked"));
  EXPECT_EQ(store->oauth_entries(), before);
  EXPECT_EQ(fallback.request_count(), 0u);
}

TEST_F(OAuthAccess, ARenewedTokenIsHandedOutEvenWhenItCannotBeSaved) {
  primary.on("POST", "/coinbase/refresh", Reply::json(200, test::token_body("renewed", "r2", 100)));
  ASSERT_TRUE(oauth_save_tokens(ctx, "coinbase", StoredTokens{"old", "r1", 1}));
  // The hook returns an error text for each operation it should fail, here only writes. Passing
  // nullptr removes it again.
  store->refuse([](Op op, const std::string&) -> std::optional<std::string> {
    return op == Op::Write ? std::optional<std::string>("keyring locked") : std::nullopt;
  });
  log::Capture capture;
  // The renewed token is still returned for this call. The warning carries the store's own error,
  // and the stored access token stays "old".
  EXPECT_EQ(outcome(block_on(oauth_access_token(ctx, "coinbase"))), "renewed");
  store->refuse(nullptr);
  const std::string logs = capture.text();
  EXPECT_NE(logs.find("[oauth][WARN] coinbase: the renewed token could not be saved and is used for this call only: "
                      "chunk 0 (71 chars): keyring locked"),
            std::string::npos)
      << logs;
  EXPECT_EQ(oauth_load_tokens(ctx, "coinbase")->access_token, "old");
}

TEST_F(OAuthAccess, SandboxReadsAndRenewsItsOwnSet) {
  // With the sandbox variable set, tokens come from the entry with the @sandbox suffix, and
  // renewal goes to the refresh target with env=sandbox. The live entry is left alone, and after
  // unsetting, the live token, with expiry 0, is used without renewal.
  env.set("DRAVENKOL_TT_SANDBOX", "1");
  primary.on("POST", "/tastytrade/refresh", Reply::json(200, test::token_body("sandbox-new", std::nullopt, 100)));
  store->put("tastytrade", json::to_json(StoredTokens{"live-token", "live-r", 0}));
  store->put("tastytrade@sandbox", json::to_json(StoredTokens{"sandbox-old", "sandbox-r", 1}));
  EXPECT_EQ(outcome(block_on(oauth_access_token(ctx, "tastytrade"))), "sandbox-new");
  EXPECT_EQ(primary.requests().back().target, "/tastytrade/refresh?env=sandbox");
  EXPECT_EQ(primary.requests().back().body, R"({"refresh_token":"sandbox-r"})");
  EXPECT_EQ(store->oauth_entries()["tastytrade"], json::to_json(StoredTokens{"live-token", "live-r", 0}));
  env.unset("DRAVENKOL_TT_SANDBOX");
  EXPECT_EQ(outcome(block_on(oauth_access_token(ctx, "tastytrade"))), "live-token");
}

TEST_F(OAuthAccess, ConcurrentCallersShareOneRenewal) {
  Reply slow = Reply::json(200, test::token_body("renewed", "r2", 3600));
  // The 200 ms delay keeps the first renewal in flight while the other five callers arrive, so
  // they must join it: only one relay request is made, and r2 is stored.
  slow.delay = 200ms;
  primary.on("POST", "/coinbase/refresh", slow);
  ASSERT_TRUE(oauth_save_tokens(ctx, "coinbase", StoredTokens{"old", "r1", 1}));

  for (const auto& token : tokens_at_once(ctx, 6)) EXPECT_EQ(outcome(token), "renewed");
  EXPECT_EQ(primary.request_count(), 1u);
  EXPECT_EQ(oauth_load_tokens(ctx, "coinbase")->refresh_token, "r2");
}

// Other programs change the entries while this one runs (the keyring manager, a second instance): every call reads
// the store, so the token handed out, and oauth_connected, follow it rather than what an earlier call saw.
TEST_F(OAuthAccess, EveryCallFollowsTheStore) {
  struct Case {
    std::string name;
    std::function<void()> change;
    std::string expected;
    bool connected;
    std::optional<std::string> renewed_with;  // the refresh token sent to the relay, when the call renews
  };
  // put writes the raw entry directly, as another program would, instead of going through
  // oauth_save_tokens.
  auto put = [&](const StoredTokens& tokens) { store->put("coinbase", json::to_json(tokens)); };
  const std::vector<Case> cases = {
      {"deleted by the keyring manager", [&] { EXPECT_TRUE(store->remove(kOAuthService, "coinbase").value()); },
       "error: coinbase is not connected", false, std::nullopt},
      {"renewed by another instance", [&] { put(StoredTokens{"theirs", "r1", kStartTime + 7200}); }, "theirs", true,
       std::nullopt},
      {"a grant pasted in another instance", [&] { put(StoredTokens{"", "pasted", 1}); }, "renewed", true, "pasted"},
      {"overwritten with a text that does not read", [&] { store->put("coinbase", "{"); },
       "error: coinbase is not connected", false, std::nullopt},
  };
  primary.on("POST", "/coinbase/refresh", Reply::json(200, test::token_body("renewed", std::nullopt, 3600)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case first saves and reads a token good for an hour, so there is an earlier read that
    // the change must override.
    ASSERT_TRUE(oauth_save_tokens(ctx, "coinbase", StoredTokens{"ours", "r1", kStartTime + 3600}));
    ASSERT_EQ(outcome(block_on(oauth_access_token(ctx, "coinbase"))), "ours");
    const std::size_t before = primary.request_count();
    c.change();
    EXPECT_EQ(outcome(block_on(oauth_access_token(ctx, "coinbase"))), c.expected);
    EXPECT_EQ(call("oauth_connected", R"({"provider":"coinbase"})"), test::ok(c.connected ? "true" : "false"));
    // ASSERT stops the case here, so requests().back() is only read when the expected renewal was
    // counted.
    ASSERT_EQ(primary.request_count(), before + (c.renewed_with ? 1 : 0));
    if (c.renewed_with) EXPECT_EQ(primary.requests().back().body, R"({"refresh_token":")" + *c.renewed_with + "\"}");
  }
}

// A grant pasted in another instance while this one holds a good token: the callers that find it due at once still
// renew it only once, with the pasted refresh token, and the ones that waited read the renewed token from the store.
TEST_F(OAuthAccess, CallersAfterAGrantPastedElsewhereShareOneRenewal) {
  Reply slow = Reply::json(200, test::token_body("renewed", "r2", 3600));
  slow.delay = 200ms;
  primary.on("POST", "/coinbase/refresh", slow);
  // Expiry 0 keeps this token in use without renewal until the store is replaced below with a
  // pasted grant whose expiry of 1 is already due.
  ASSERT_TRUE(oauth_save_tokens(ctx, "coinbase", StoredTokens{"ours", "r1", 0}));
  ASSERT_EQ(outcome(block_on(oauth_access_token(ctx, "coinbase"))), "ours");
  store->put("coinbase", json::to_json(StoredTokens{"", "pasted", 1}));

  // All six callers must end with the renewed token from a single relay request that sent the
  // pasted refresh token.
  for (const auto& token : tokens_at_once(ctx, 6)) EXPECT_EQ(outcome(token), "renewed");
  ASSERT_EQ(primary.request_count(), 1u);
  EXPECT_EQ(primary.requests().back().body, R"({"refresh_token":"pasted"})");
  EXPECT_EQ(oauth_load_tokens(ctx, "coinbase")->refresh_token, "r2");
}

// A credential store that takes 500 ms per call, as a keyring over D-Bus can.
class SlowStore : public CredentialStore {
 public:
  // Each call sleeps 500 ms on the calling thread, then forwards to the wrapped store.
  explicit SlowStore(std::shared_ptr<CredentialStore> inner) : inner_(std::move(inner)) {}
  Result<std::optional<std::string>> read(std::string_view service, std::string_view user) override {
    std::this_thread::sleep_for(500ms);
    return inner_->read(service, user);
  }
  Result<void> write(std::string_view service, std::string_view user, std::string_view secret) override {
    std::this_thread::sleep_for(500ms);
    return inner_->write(service, user, secret);
  }
  Result<bool> remove(std::string_view service, std::string_view user) override {
    std::this_thread::sleep_for(500ms);
    return inner_->remove(service, user);
  }

 private:
  std::shared_ptr<CredentialStore> inner_;
};

TEST_F(OAuthAccess, ASlowCredentialStoreLeavesTimersOnTime) {
  // Expiry 0 means the look-ups never renew; each one only reads through the slow store.
  store->put("coinbase", json::to_json(StoredTokens{"held", "r", 0}));
  set_credential_store(ctx, std::make_shared<SlowStore>(store));

  // Sixteen waiting look-ups would use up the runtime's threads if the store blocked them, and the
  // timer task would then start late.
  constexpr std::size_t kLookups = 16;
  std::vector<std::optional<Result<std::string>>> tokens(kLookups);
  std::vector<TaskHandle> lookups;
  for (auto& slot : tokens) {
    lookups.push_back(spawn([](Context& ctx, std::optional<Result<std::string>>& out) -> Task<void> {
      out.emplace(co_await oauth_access_token(ctx, "coinbase"));
    }(ctx, slot)));
  }
  std::this_thread::sleep_for(20ms);  // the look-ups are waiting for the store now
  // The deadline is taken here, outside the runtime: a blocked pool would start the timer's task late too.
  const auto deadline = std::chrono::steady_clock::now() + 10ms;
  // The timer runs as a task on the runtime and returns how far past the deadline it woke.
  // Anything under 100 ms counts as on time.
  const auto late = block_on([](std::chrono::steady_clock::time_point deadline) -> Task<std::chrono::steady_clock::duration> {
    co_await sleep_until(deadline);
    co_return std::chrono::steady_clock::now() - deadline;
  }(deadline));
  EXPECT_LT(late, 100ms) << std::chrono::duration_cast<std::chrono::milliseconds>(late).count() << " ms late";
  for (const TaskHandle& lookup : lookups) lookup.wait();
  // Once the slow reads finish, every look-up must still hand out the stored token.
  for (const auto& token : tokens) {
    ASSERT_TRUE(token);
    EXPECT_EQ(outcome(*token), "held");
  }
}

}  // namespace
}  // namespace dk
