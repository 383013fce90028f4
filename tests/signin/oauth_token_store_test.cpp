// The sign-in token store: environment words and accounts, chunking by characters, the entry layout across saves,
// saves that fail part-way, tokens formed from relay replies, sign-ins changed by other programs, and the three
// synchronous commands.
#include <gtest/gtest.h>

#include <functional>

#include "support.hpp"
#include "records/credentials.hpp"
#include "signin/oauth_providers.hpp"
#include "signin/oauth_token_store.hpp"

namespace dk {
namespace {

using test::Answer;
using Op = test::ScriptedStore::Op;
using OAuthTokenStore = test::OAuthFixture;

// Tokens whose JSON text has exactly `chars` characters (all ASCII).
StoredTokens tokens_of_length(std::size_t chars, char fill = 'a') {
  const std::size_t overhead = json::to_json(StoredTokens{}).size();
  return StoredTokens{std::string(chars - overhead, fill), std::nullopt, 0};
}

// Only the exact value "1" moves tastytrade to the "sandbox" word and the "tastytrade@sandbox"
// account. Surrounding spaces, "0", "true" and the empty string all stay live, and the other
// providers never follow the variable.
TEST(OAuthEnvironment, WordAndAccountFollowTheSandboxVariable) {
  test::TestEnv env;
  Context ctx{env.lookup()};
  struct Case {
    std::optional<std::string> variable;
    std::string provider;
    std::string env;
    std::string account;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "tastytrade", "live", "tastytrade"},
      {"1", "tastytrade", "sandbox", "tastytrade@sandbox"},
      {"1", "coinbase", "live", "coinbase"},
      {"1", "alpaca", "live", "alpaca"},
      {" 1", "tastytrade", "live", "tastytrade"},
      {"1 ", "tastytrade", "live", "tastytrade"},
      {"0", "tastytrade", "live", "tastytrade"},
      {"true", "tastytrade", "live", "tastytrade"},
      {"", "tastytrade", "live", "tastytrade"},
  };
  // Each case sets or unsets the variable itself, so no case inherits the value of the one before
  // it.
  for (const Case& c : cases) {
    if (c.variable) {
      env.set("DRAVENKOL_TT_SANDBOX", *c.variable);
    } else {
      env.unset("DRAVENKOL_TT_SANDBOX");
    }
    SCOPED_TRACE(c.variable.value_or("<unset>") + " " + c.provider);
    EXPECT_EQ(oauth_env(ctx, c.provider), c.env);
    EXPECT_EQ(oauth_account_name(ctx, c.provider), c.account);
  }
}

// The limit kOAuthChunkChars counts characters, so a chunk's byte size varies with the text. The
// cases put the cut after 1200 characters.
TEST(OAuthChunks, CutByCharactersNotBytes) {
  const std::string three_byte = "\xE6\xBC\xA2";        // one CJK character, 3 bytes
  const std::string astral = "\xF0\x9F\x98\x80";        // one character outside the BMP, 4 bytes
  std::string cjk_1201;
  for (int i = 0; i < 1201; ++i) cjk_1201 += three_byte;
  struct Case {
    std::string text;
    std::vector<std::size_t> chunk_bytes;
  };
  // Empty text yields no chunk at all. 1201 CJK characters are 3603 bytes: the first 1200
  // characters fill 3600 bytes and the last one is 3 bytes. 1199 x's plus one 4-byte character
  // make 1200 characters in 1203 bytes, so "y" starts the second chunk.
  const std::vector<Case> cases = {
      {"", {}},
      {std::string(1200, 'x'), {1200}},
      {std::string(1201, 'x'), {1200, 1}},
      {std::string(2500, 'x'), {1200, 1200, 100}},
      {cjk_1201, {3600, 3}},
      {std::string(1199, 'x') + astral + "y", {1203, 1}},
  };
  for (const Case& c : cases) {
    const auto chunks = oauth_chunk_text(c.text, kOAuthChunkChars);
    std::vector<std::size_t> sizes;
    std::string joined;
    for (const auto& chunk : chunks) {
      sizes.push_back(chunk.size());
      joined += chunk;
    }
    // Sizes are in bytes. Comparing the joined text also shows that no multi-byte character was
    // split or dropped between chunks.
    EXPECT_EQ(sizes, c.chunk_bytes) << c.text.size() << " bytes";
    EXPECT_EQ(joined, c.text);
  }
}

// A 2500-character text is stored as the head entry named after the account, then "#1" and "#2"
// entries, in order, with 1200, 1200 and 100 characters.
TEST_F(OAuthTokenStore, LayoutGrowsThenShrinks) {
  const StoredTokens big = tokens_of_length(2500);
  ASSERT_EQ(json::to_json(big).size(), 2500u);
  ASSERT_TRUE(oauth_save_tokens(ctx, "coinbase", big));
  auto entries = store->oauth_entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries["coinbase"].size(), 1200u);
  EXPECT_EQ(entries["coinbase#1"].size(), 1200u);
  EXPECT_EQ(entries["coinbase#2"].size(), 100u);
  EXPECT_EQ(entries["coinbase"] + entries["coinbase#1"] + entries["coinbase#2"], json::to_json(big));
  auto loaded = oauth_load_tokens(ctx, "coinbase");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->access_token, big.access_token);

  store->clear_log();
  // The access token is sized against the frame with refresh "r" and expiry 7, so the whole text
  // is 900 characters and fits one entry.
  const StoredTokens small{std::string(900 - json::to_json(StoredTokens{"", "r", 7}).size(), 'b'), "r", 7};
  ASSERT_TRUE(oauth_save_tokens(ctx, "coinbase", small));
  // The shrinking save writes the head, then removes the old chunks in order. It goes on to
  // "coinbase#3", which never existed, so removal stops only at the first absent chunk. The log
  // records the attempt whatever remove returns.
  EXPECT_EQ(store->changes(), (std::vector<std::string>{"write coinbase", "remove coinbase#1", "remove coinbase#2",
                                                        "remove coinbase#3"}));
  entries = store->oauth_entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries["coinbase"], json::to_json(small));
  EXPECT_EQ(entries["coinbase"].size(), 900u);
  loaded = oauth_load_tokens(ctx, "coinbase");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->refresh_token, "r");
  EXPECT_EQ(loaded->expires_at, 7);
}

// The members come in a fixed order, an absent refresh token is written as null, and a negative
// expiry is kept as it is.
TEST_F(OAuthTokenStore, StoredTextIsTheRecordsCompactJson) {
  ASSERT_TRUE(oauth_save_tokens(ctx, "alpaca", StoredTokens{"at", std::nullopt, -5}));
  EXPECT_EQ(store->oauth_entries()["alpaca"], R"({"access_token":"at","refresh_token":null,"expires_at":-5})");
}

// With the variable set to "1", tastytrade's 1300 characters go under "tastytrade@sandbox" and its
// "#1" entry, while coinbase keeps its plain account. The map lists users in sorted order.
TEST_F(OAuthTokenStore, SandboxTokensLiveUnderTheirOwnAccount) {
  env.set("DRAVENKOL_TT_SANDBOX", "1");
  ASSERT_TRUE(oauth_save_tokens(ctx, "tastytrade", tokens_of_length(1300, 's')));
  ASSERT_TRUE(oauth_save_tokens(ctx, "coinbase", tokens_of_length(100, 'c')));
  const auto entries = store->oauth_entries();
  std::vector<std::string> users;
  for (const auto& [user, secret] : entries) users.push_back(user);
  EXPECT_EQ(users, (std::vector<std::string>{"coinbase", "tastytrade@sandbox", "tastytrade@sandbox#1"}));
  EXPECT_TRUE(oauth_load_tokens(ctx, "tastytrade"));
  env.unset("DRAVENKOL_TT_SANDBOX");
  EXPECT_FALSE(oauth_load_tokens(ctx, "tastytrade"));  // the live set is another one
}

// The head and chunk 2 exist but chunk 1 does not. The read stops at the gap, and 1200 characters
// of a 2500-character text do not parse. Deletion removes the head, stops at the same gap, and
// leaves "#2" behind.
TEST_F(OAuthTokenStore, AGapEndsTheReadAndTheDeletion) {
  const std::string text = json::to_json(tokens_of_length(2500));
  store->put("coinbase", text.substr(0, 1200));
  store->put("coinbase#2", text.substr(2400));
  EXPECT_FALSE(oauth_load_tokens(ctx, "coinbase"));
  oauth_delete_tokens(ctx, "coinbase");
  const auto entries = store->oauth_entries();
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries.count("coinbase#2"));
}

// Rejected texts: not JSON, a null expiry, no access token, and an expiry given as a string. A
// one-element array is read as just an access token with expiry 0.
TEST_F(OAuthTokenStore, TextsThatDoNotReadAreNotTokens) {
  for (const std::string text : {"not json", R"({"access_token":"a","expires_at":null})", R"({"refresh_token":"r"})",
                                 R"({"access_token":"a","expires_at":"5"})"}) {
    store->put("alpaca", text);
    EXPECT_FALSE(oauth_load_tokens(ctx, "alpaca")) << text;
  }
  store->put("alpaca", R"(["only access"])");
  auto loaded = oauth_load_tokens(ctx, "alpaca");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->access_token, "only access");
  EXPECT_EQ(loaded->expires_at, 0);
}

// A save that fails part-way leaves the earlier tokens readable (or none at all), never a mix.
TEST_F(OAuthTokenStore, FailedSaveKeepsTheEarlierTokens) {
  // A nullopt old_chars means nothing is stored before the failing save.
  struct Case {
    std::string name;
    std::optional<std::size_t> old_chars;
    std::size_t new_chars;
    // Refuses these operations with "store locked".
    std::function<bool(Op, const std::string&)> refused;
    std::string error;
    bool old_survives;
  };
  // The error names the chunk index and that chunk's character count. 2600 splits as
  // 1200/1200/200, so chunk 2 has 200; 2000 splits as 1200/800; 1000 is a single chunk. A failed
  // read gives the store's text unchanged. Old tokens are missing afterwards only when none
  // existed.
  const std::vector<Case> cases = {
      {"third chunk of three", 3000, 2600,
       [](Op op, const std::string& u) { return op == Op::Write && u == "coinbase#2"; },
       "chunk 2 (200 chars): store locked", true},
      {"second chunk, the old text had one", 500, 2000,
       [](Op op, const std::string& u) { return op == Op::Write && u == "coinbase#1"; },
       "chunk 1 (800 chars): store locked", true},
      {"second chunk, nothing stored before", std::nullopt, 2000,
       [](Op op, const std::string& u) { return op == Op::Write && u == "coinbase#1"; },
       "chunk 1 (800 chars): store locked", false},
      {"first chunk", 3000, 1000, [](Op op, const std::string& u) { return op == Op::Write && u == "coinbase"; },
       "chunk 0 (1000 chars): store locked", true},
      {"the old text's next chunk cannot be removed", 3000, 1000,
       [](Op op, const std::string& u) { return op == Op::Remove && u == "coinbase#1"; },
       "could not remove the earlier chunk 1: store locked", true},
      {"reading what is there fails", 3000, 1000, [](Op op, const std::string&) { return op == Op::Read; },
       "store locked", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh store, rebound into the context, so entries, log and refusal rule
    // from an earlier case cannot leak in.
    store = std::make_shared<test::ScriptedStore>();
    set_credential_store(ctx, store);
    const StoredTokens old = c.old_chars ? tokens_of_length(*c.old_chars, 'o') : StoredTokens{};
    if (c.old_chars) {
      ASSERT_TRUE(oauth_save_tokens(ctx, "coinbase", old));
    }
    const auto before = store->oauth_entries();
    // The rule captures c by reference, which stays valid for this iteration. It is cleared before
    // the checks below; otherwise the read-refusing case would also break the comparison load.
    store->refuse([&](Op op, const std::string& user) -> std::optional<std::string> {
      if (c.refused(op, user)) return "store locked";
      return std::nullopt;
    });
    auto saved = oauth_save_tokens(ctx, "coinbase", tokens_of_length(c.new_chars, 'n'));
    store->refuse(nullptr);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), c.error);
    // Entries identical to the snapshot show that the failed save restored the earlier chunks
    // exactly, or left nothing when there were none.
    EXPECT_EQ(store->oauth_entries(), before);
    const auto loaded = oauth_load_tokens(ctx, "coinbase");
    EXPECT_EQ(loaded.has_value(), c.old_survives);
    if (loaded) {
      EXPECT_EQ(loaded->access_token, old.access_token);
    }
  }
}

// The old 3000-character text occupies three entries. The new one fails on chunk 2, whose 600
// characters are 3000 minus 2400.
TEST_F(OAuthTokenStore, WhenTheEarlierTokensCannotBePutBackNoneAreLeft) {
  ASSERT_TRUE(oauth_save_tokens(ctx, "coinbase", tokens_of_length(3000, 'o')));
  // The third chunk's write fails and so does every write after it, so the first two cannot be restored.
  std::atomic<bool> broken = false;
  store->refuse([&](Op op, const std::string& user) -> std::optional<std::string> {
    // Once the chunk 2 write is refused, every later write is refused too, including the writes
    // that would restore the old chunks.
    if (op == Op::Write && (broken || user == "coinbase#2")) {
      broken = true;
      return "store gone";
    }
    return std::nullopt;
  });
  auto saved = oauth_save_tokens(ctx, "coinbase", tokens_of_length(3000, 'n'));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "chunk 2 (600 chars): store gone");
  store->refuse(nullptr);
  // With no head entry left, the load finds nothing instead of a mix of old and new chunks.
  EXPECT_FALSE(store->oauth_entries().count("coinbase"));
  EXPECT_FALSE(oauth_load_tokens(ctx, "coinbase"));
}

TEST(OAuthTokensFromResponse, RefreshTokenAndExpiry) {
  constexpr std::int64_t now = 1'700'000'000;
  struct Case {
    TokenResponse reply;
    std::optional<std::string> previous;
    std::int64_t now;
    StoredTokens expected;
  };
  // A new refresh token replaces the previous one, and an absent one keeps it. A missing
  // expires_in gives expiry 0 regardless of now; otherwise expiry is now plus expires_in, so -10
  // gives now minus 10. In the last case, max plus 2 is expected to wrap to min plus 1.
  const std::vector<Case> cases = {
      {{"a", "new", 3600}, "old", now, {"a", "new", now + 3600}},
      {{"a", std::nullopt, 3600}, "old", now, {"a", "old", now + 3600}},
      {{"a", std::nullopt, std::nullopt}, std::nullopt, now, {"a", std::nullopt, 0}},
      {{"a", "new", std::nullopt}, "old", now, {"a", "new", 0}},
      {{"a", std::nullopt, -10}, std::nullopt, now, {"a", std::nullopt, now - 10}},
      {{"a", std::nullopt, 5}, std::nullopt, 0, {"a", std::nullopt, 5}},
      {{"a", std::nullopt, std::numeric_limits<std::int64_t>::max()}, std::nullopt, 2,
       {"a", std::nullopt, std::numeric_limits<std::int64_t>::min() + 1}},
  };
  for (const Case& c : cases) {
    const StoredTokens got = oauth_tokens_from_response(c.reply, c.previous, c.now);
    EXPECT_EQ(got.access_token, c.expected.access_token);
    EXPECT_EQ(got.refresh_token, c.expected.refresh_token);
    EXPECT_EQ(got.expires_at, c.expected.expires_at);
  }
}

// Connected means a readable record exists: an empty access token still answers true, and
// unparseable text answers false rather than an error.
TEST_F(OAuthTokenStore, ConnectedAnswersPresenceOnly) {
  EXPECT_EQ(call("oauth_connected", R"({"provider":"coinbase"})"), test::ok("false"));
  ASSERT_TRUE(oauth_save_tokens(ctx, "coinbase", StoredTokens{"", std::nullopt, 1}));
  EXPECT_EQ(call("oauth_connected", R"({"provider":"coinbase"})"), test::ok("true"));
  store->put("coinbase", "{broken");
  EXPECT_EQ(call("oauth_connected", R"({"provider":"coinbase"})"), test::ok("false"));
}

// A 2600-character record in three entries comes first. The grant trims tab, space and newline,
// stores an empty access token with expiry 1, and removes the old "#1" and "#2", leaving a single
// entry.
TEST_F(OAuthTokenStore, SetGrantStoresTheTrimmedTokenAsExpired) {
  ASSERT_TRUE(oauth_save_tokens(ctx, "alpaca", tokens_of_length(2600)));
  EXPECT_EQ(call("oauth_set_grant", R"({"provider":"alpaca","refreshToken":" \t pasted-refresh \n"})"),
            test::ok("null"));
  EXPECT_EQ(store->oauth_entries(),
            (std::map<std::string, std::string>{
                {"alpaca", R"({"access_token":"","refresh_token":"pasted-refresh","expires_at":1})"}}));
  EXPECT_EQ(call("oauth_connected", R"({"provider":"alpaca"})"), test::ok("true"));
}

TEST_F(OAuthTokenStore, SetGrantWithNothingPastedChangesNothing) {
  ASSERT_TRUE(oauth_save_tokens(ctx, "alpaca", tokens_of_length(100)));
  const auto before = store->oauth_entries();
  store->clear_log();
  EXPECT_EQ(call("oauth_set_grant", R"({"provider":"alpaca","refreshToken":" \u00a0\n "})"),
            test::error("paste the refresh token first"));
  EXPECT_TRUE(store->changes().empty());
  EXPECT_EQ(store->oauth_entries(), before);
}

TEST_F(OAuthTokenStore, SetGrantReportsTheSaveError) {
  store->refuse([](Op op, const std::string&) -> std::optional<std::string> {
    return op == Op::Write ? std::optional<std::string>("keyring locked") : std::nullopt;
  });
  // 54 is the length of {"access_token":"","refresh_token":"r","expires_at":1}, the single chunk
  // the grant tries to write.
  EXPECT_EQ(call("oauth_set_grant", R"({"provider":"alpaca","refreshToken":"r"})"),
            test::error("chunk 0 (54 chars): keyring locked"));
}

// The generation starts at 0. A disconnect raises it for coinbase only. The second disconnect
// finds nothing to delete, yet it still answers null and emits the same oauth-result event.
TEST_F(OAuthTokenStore, DisconnectDeletesAndReportsEvenWithoutTokens) {
  ASSERT_TRUE(oauth_save_tokens(ctx, "coinbase", tokens_of_length(2500)));
  EXPECT_EQ(oauth_sign_in_generation(ctx, "coinbase"), 0u);
  EXPECT_EQ(call("oauth_disconnect", R"({"provider":"coinbase"})"), test::ok("null"));
  EXPECT_TRUE(store->oauth_entries().empty());
  EXPECT_EQ(oauth_sign_in_generation(ctx, "coinbase"), 1u);
  EXPECT_EQ(oauth_sign_in_generation(ctx, "alpaca"), 0u);
  EXPECT_EQ(call("oauth_disconnect", R"({"provider":"coinbase"})"), test::ok("null"));
  const auto events = app.events();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& [name, payload] : events) {
    EXPECT_EQ(name, "oauth-result");
    EXPECT_EQ(payload, R"({"ok":true,"provider":"coinbase"})");
  }
}

// What brokers said about a login is kept under the sign-in generation; a load notes a sign-in that other programs
// replaced or removed, while a renewal (the same refresh token, or one this process saved) keeps the generation.
TEST_F(OAuthTokenStore, ALoadNotesASignInChangedOutside) {
  struct Step {
    std::string name;
    std::function<void()> change;
    std::uint64_t generation;  // after the change and one load
  };
  // Writing the JSON straight into the store, bypassing save, plays the part of another program
  // changing the sign-in.
  auto put = [&](const StoredTokens& tokens) { store->put("coinbase", json::to_json(tokens)); };
  // The same refresh token, or a save by this process, keeps the generation. A removal raises it
  // once, not again while the entry stays missing. Each new refresh token raises it. A record
  // without a refresh token also raises it whenever a different one appears.
  const std::vector<Step> steps = {
      {"first seen", [] {}, 0},
      {"renewed elsewhere with the same refresh token", [&] { put(StoredTokens{"a2", "r1", 5}); }, 0},
      {"renewed here with a new refresh token",
       [&] { ASSERT_TRUE(oauth_save_tokens(ctx, "coinbase", StoredTokens{"a3", "r2", 9})); }, 0},
      {"removed by the keyring manager", [&] { EXPECT_TRUE(store->remove(kOAuthService, "coinbase").value()); }, 1},
      {"still removed", [] {}, 1},
      {"signed in elsewhere", [&] { put(StoredTokens{"b1", "s1", 0}); }, 2},
      {"another login signed in over it", [&] { put(StoredTokens{"c1", "s2", 0}); }, 3},
      {"a sign-in without a refresh token", [&] { put(StoredTokens{"d1", std::nullopt, 0}); }, 4},
      {"another one without", [&] { put(StoredTokens{"e1", std::nullopt, 0}); }, 5},
      {"unchanged", [] {}, 5},
  };
  // The record exists before the first load, so "first seen" notes no change.
  put(StoredTokens{"a1", "r1", 1});
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    (void)oauth_load_tokens(ctx, "coinbase");
    EXPECT_EQ(oauth_sign_in_generation(ctx, "coinbase"), step.generation);
  }
  // Changes to coinbase never move another provider's generation.
  EXPECT_EQ(oauth_sign_in_generation(ctx, "alpaca"), 0u);
}

// Every sign-in command accepts only the providers of the table, and touches nothing for another name.
TEST_F(OAuthTokenStore, EveryCommandRejectsAnUnknownProvider) {
  // A kraken record is present, so a command that accepted the name would have something to read
  // or remove.
  store->put("kraken", R"({"access_token":"a","refresh_token":null,"expires_at":0})");
  store->clear_log();
  // Names are matched exactly: a capital letter, an account suffix and a trailing space are all
  // rejected.
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"oauth_begin", R"({"provider":"kraken"})"},
      {"oauth_connected", R"({"provider":"kraken"})"},
      {"oauth_disconnect", R"({"provider":"kraken"})"},
      {"oauth_probe", R"({"provider":"kraken"})"},
      {"oauth_set_grant", R"({"provider":"kraken","refreshToken":"r"})"},
      {"oauth_connected", R"({"provider":"Coinbase"})"},
      {"oauth_set_grant", R"({"provider":"coinbase@sandbox","refreshToken":"r"})"},
      {"oauth_disconnect", R"({"provider":"tastytrade "})"},
  };
  for (const auto& [name, args] : calls) {
    // The expected message quotes the provider exactly as it appears in the arguments.
    const std::string provider = json::Value::parse(args).value().find("provider")->as_string();
    EXPECT_EQ(call(name, args), test::error("unknown provider '" + provider + "'")) << name << " " << args;
  }
  EXPECT_TRUE(store->changes().empty());
  EXPECT_TRUE(app.events().empty());
  // No relay request was made, so oauth_begin and oauth_probe are rejected before any network use.
  EXPECT_EQ(primary.request_count() + fallback.request_count(), 0u);
}

TEST_F(OAuthTokenStore, MissingArgumentsGetTheRoutersText) {
  // Without refreshToken, the router answers with its own error text, which names the missing
  // member.
  const Answer answer = call("oauth_set_grant", R"({"provider":"alpaca"})");
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.text.find("refreshToken"), std::string::npos) << answer.text;
}

}  // namespace
}  // namespace dk
