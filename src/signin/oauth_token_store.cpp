#include "signin/oauth_token_store.hpp"

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "core/log.hpp"
#include "core/siphash.hpp"
#include "platform/credential_store.hpp"
#include "signin/oauth_providers.hpp"

namespace dk {
namespace {

// Who holds an account's sign-in as this process last saw it: nothing seen yet, no tokens, or a hash of what lasts
// across renewals (the refresh token; the access token of a sign-in without one).
struct SeenSignIn {
  std::uint64_t generation = 0;
  bool seen = false;
  std::optional<std::uint64_t> identity;  // when seen; nothing for no tokens
};

// The context's sign-in entries: loads share `entries` and saves and deletions hold it alone, so that a load never
// reads a save half-way; `seen` is kept under its own short lock.
struct TokenEntries {
  std::shared_mutex entries;
  std::mutex seen_mutex;
  std::map<std::string, SeenSignIn, std::less<>> seen;
};

std::optional<std::uint64_t> identity_of(const std::optional<StoredTokens>& tokens) {
  if (!tokens) return std::nullopt;
  SipHasher13 hash;
  hash.write_byte(tokens->refresh_token ? 'r' : 'a');
  hash.write(tokens->refresh_token ? *tokens->refresh_token : tokens->access_token);
  return hash.finish();
}

// What a load found: another sign-in than the one seen before (none included) starts a new generation.
void note_loaded(TokenEntries& slot, const std::string& account, const std::optional<StoredTokens>& tokens) {
  const std::optional<std::uint64_t> identity = identity_of(tokens);
  std::lock_guard lock(slot.seen_mutex);
  SeenSignIn& seen = slot.seen[account];
  if (seen.seen && seen.identity != identity) ++seen.generation;
  seen.seen = true;
  seen.identity = identity;
}

// What this process saved itself: the same sign-in (a renewal) or one it counts on its own (a new sign-in).
void note_saved(TokenEntries& slot, const std::string& account, const StoredTokens& tokens) {
  std::lock_guard lock(slot.seen_mutex);
  SeenSignIn& seen = slot.seen[account];
  seen.seen = true;
  seen.identity = identity_of(tokens);
}

void note_new_generation(TokenEntries& slot, const std::string& account, bool removed) {
  std::lock_guard lock(slot.seen_mutex);
  SeenSignIn& seen = slot.seen[account];
  ++seen.generation;
  if (removed) {
    seen.seen = true;
    seen.identity.reset();
  }
}

// A stored text is a few kilobytes; this only stops a misbehaving store from keeping a load going forever.
constexpr std::size_t kMaxChunks = 4096;

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Puts entries 0 .. written-1 back to what `previous` says they held. False when the store refused any step.
bool restore(CredentialStore& store, std::string_view account, const std::vector<std::optional<std::string>>& previous,
             std::size_t written) {
  bool restored = true;
  for (std::size_t j = written; j-- > 0;) {
    const std::string user = oauth_entry_user(account, j);
    if (previous[j]) {
      restored = store.write(kOAuthService, user, *previous[j]).has_value() && restored;
    } else {
      restored = store.remove(kOAuthService, user).has_value() && restored;
    }
  }
  return restored;
}

// After a failed write: the earlier tokens back in place, or, when the store will not take them back, no tokens at
// all rather than an unreadable mix of old and new chunks.
void undo_partial_save(CredentialStore& store, std::string_view account,
                       const std::vector<std::optional<std::string>>& previous, std::size_t written) {
  if (restore(store, account, previous, written)) return;
  (void)store.remove(kOAuthService, oauth_entry_user(account, 0));
  log::warn("oauth", "store({}): the earlier tokens could not be put back; the provider must reconnect", account);
}

}  // namespace

std::string oauth_entry_user(std::string_view account, std::size_t n) {
  if (n == 0) return std::string(account);
  return fmt::format("{}#{}", account, n);
}

std::size_t oauth_char_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += is_continuation(c) ? 0 : 1;
  return count;
}

std::vector<std::string> oauth_chunk_text(std::string_view text, std::size_t n) {
  std::vector<std::string> chunks;
  if (n == 0) return chunks;
  std::size_t start = 0;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (is_continuation(text[i])) continue;
    if (chars == n) {
      chunks.emplace_back(text.substr(start, i - start));
      start = i;
      chars = 0;
    }
    ++chars;
  }
  if (start < text.size()) chunks.emplace_back(text.substr(start));
  return chunks;
}

std::optional<StoredTokens> oauth_load_tokens(Context& ctx, std::string_view provider) {
  const std::string account = oauth_account_name(ctx, provider);
  std::shared_ptr<CredentialStore> store = credential_store(ctx);
  TokenEntries& slot = ctx.slot<TokenEntries>();
  std::shared_lock lock(slot.entries);
  std::string text;
  for (std::size_t i = 0; i < kMaxChunks; ++i) {
    auto chunk = store->read(kOAuthService, oauth_entry_user(account, i));
    if (!chunk || !*chunk) break;
    text += **chunk;
  }
  std::optional<StoredTokens> tokens;
  if (!text.empty()) {
    if (auto read = json::read_json<StoredTokens>(text)) tokens = std::move(*read);
  }
  // Noted under the entries lock, so that this process notes loads and saves in the order the store saw them.
  note_loaded(slot, account, tokens);
  return tokens;
}

Result<void> oauth_save_tokens(Context& ctx, std::string_view provider, const StoredTokens& tokens) {
  const std::string account = oauth_account_name(ctx, provider);
  const std::string text = json::to_json(tokens);
  const std::vector<std::string> chunks = oauth_chunk_text(text, kOAuthChunkChars);
  log::debug("oauth", "store({}): json_chars={} chunks={}", account, oauth_char_count(text), chunks.size());

  std::shared_ptr<CredentialStore> store = credential_store(ctx);
  TokenEntries& slot = ctx.slot<TokenEntries>();
  std::lock_guard lock(slot.entries);

  // What the entries about to be written hold now, to put back if a later step fails.
  std::vector<std::optional<std::string>> previous;
  previous.reserve(chunks.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    auto held = store->read(kOAuthService, oauth_entry_user(account, i));
    if (!held) return fail(std::move(held).error());
    previous.push_back(std::move(*held));
  }

  for (std::size_t i = 0; i < chunks.size(); ++i) {
    auto written = store->write(kOAuthService, oauth_entry_user(account, i), chunks[i]);
    if (!written) {
      undo_partial_save(*store, account, previous, i);
      return fail(fmt::format("chunk {} ({} chars): {}", i, oauth_char_count(chunks[i]), written.error()));
    }
  }

  // Chunks of an earlier, longer text. A load stops at the first missing entry, so the new text stands once the
  // entry right after it is gone; that one deletion must succeed, later ones are tidying.
  for (std::size_t j = chunks.size(); j < kMaxChunks; ++j) {
    auto removed = store->remove(kOAuthService, oauth_entry_user(account, j));
    if (removed && *removed) continue;
    if (!removed && j == chunks.size()) {
      undo_partial_save(*store, account, previous, chunks.size());
      return fail(fmt::format("could not remove the earlier chunk {}: {}", j, removed.error()));
    }
    break;
  }
  note_saved(slot, account, tokens);
  return {};
}

void oauth_delete_tokens(Context& ctx, std::string_view provider) {
  const std::string account = oauth_account_name(ctx, provider);
  std::shared_ptr<CredentialStore> store = credential_store(ctx);
  TokenEntries& slot = ctx.slot<TokenEntries>();
  std::lock_guard lock(slot.entries);
  note_new_generation(slot, account, true);
  for (std::size_t i = 0; i < kMaxChunks; ++i) {
    auto removed = store->remove(kOAuthService, oauth_entry_user(account, i));
    if (!removed || !*removed) break;
  }
}

std::uint64_t oauth_sign_in_generation(Context& ctx, std::string_view provider) {
  const std::string account = oauth_account_name(ctx, provider);
  TokenEntries& slot = ctx.slot<TokenEntries>();
  std::lock_guard lock(slot.seen_mutex);
  auto it = slot.seen.find(account);
  return it == slot.seen.end() ? 0 : it->second.generation;
}

std::uint64_t oauth_current_sign_in_generation(Context& ctx, std::string_view provider) {
  (void)oauth_load_tokens(ctx, provider);
  return oauth_sign_in_generation(ctx, provider);
}

void oauth_note_new_sign_in(Context& ctx, std::string_view provider) {
  note_new_generation(ctx.slot<TokenEntries>(), oauth_account_name(ctx, provider), false);
}

std::int64_t oauth_unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

StoredTokens oauth_tokens_from_response(const TokenResponse& response, std::optional<std::string> previous_refresh,
                                        std::int64_t now_unix) {
  StoredTokens tokens;
  tokens.access_token = response.access_token;
  if (response.refresh_token) {
    tokens.refresh_token = response.refresh_token;
  } else {
    tokens.refresh_token = std::move(previous_refresh);
  }
  if (response.expires_in) {
    tokens.expires_at = static_cast<std::int64_t>(static_cast<std::uint64_t>(now_unix) +
                                                  static_cast<std::uint64_t>(*response.expires_in));
  }
  return tokens;
}

}  // namespace dk
