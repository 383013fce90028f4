#include "signin/oauth_token_store.hpp"

#include <fmt/format.h>

#include <chrono>
#include <map>
#include <mutex>

#include "core/log.hpp"
#include "platform/credential_store.hpp"
#include "signin/oauth_providers.hpp"

namespace dk {
namespace {

// The context's sign-in entries: loads, saves and deletions take turns (`entries`), so that a load never reads a
// save half-way; `cache` holds the tokens last read or written per account, under its own short lock.
struct TokenEntries {
  std::mutex entries;
  std::mutex cache_mutex;
  std::map<std::string, StoredTokens, std::less<>> cache;
  std::map<std::string, std::uint64_t, std::less<>> generations;  // under cache_mutex
};

void next_generation(TokenEntries& slot, const std::string& account) {
  std::lock_guard lock(slot.cache_mutex);
  ++slot.generations[account];
}

void cache_put(TokenEntries& slot, const std::string& account, std::optional<StoredTokens> tokens) {
  std::lock_guard lock(slot.cache_mutex);
  if (tokens) {
    slot.cache.insert_or_assign(account, std::move(*tokens));
  } else {
    slot.cache.erase(account);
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

std::optional<StoredTokens> oauth_cached_tokens(Context& ctx, std::string_view provider) {
  const std::string account = oauth_account_name(ctx, provider);
  TokenEntries& slot = ctx.slot<TokenEntries>();
  std::lock_guard lock(slot.cache_mutex);
  if (auto it = slot.cache.find(account); it != slot.cache.end()) return it->second;
  return std::nullopt;
}

namespace {

// Reads the entries under the entries lock; with `use_cache`, a caller that waited for the lock first looks at what
// the one before it just read.
std::optional<StoredTokens> load(Context& ctx, std::string_view provider, bool use_cache) {
  const std::string account = oauth_account_name(ctx, provider);
  std::shared_ptr<CredentialStore> store = credential_store(ctx);
  TokenEntries& slot = ctx.slot<TokenEntries>();
  std::lock_guard lock(slot.entries);
  if (use_cache) {
    std::lock_guard cache_lock(slot.cache_mutex);
    if (auto it = slot.cache.find(account); it != slot.cache.end()) return it->second;
  }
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
  cache_put(slot, account, tokens);
  return tokens;
}

}  // namespace

std::optional<StoredTokens> oauth_reload_tokens(Context& ctx, std::string_view provider) {
  return load(ctx, provider, false);
}

std::optional<StoredTokens> oauth_load_tokens(Context& ctx, std::string_view provider) {
  if (auto cached = oauth_cached_tokens(ctx, provider)) return cached;
  return load(ctx, provider, true);
}

Result<void> oauth_save_tokens(Context& ctx, std::string_view provider, const StoredTokens& tokens) {
  const std::string account = oauth_account_name(ctx, provider);
  const std::string text = json::to_json(tokens);
  const std::vector<std::string> chunks = oauth_chunk_text(text, kOAuthChunkChars);
  log::debug("oauth", "store({}): json_chars={} chunks={}", account, oauth_char_count(text), chunks.size());

  std::shared_ptr<CredentialStore> store = credential_store(ctx);
  TokenEntries& slot = ctx.slot<TokenEntries>();
  std::lock_guard lock(slot.entries);
  // Whatever happens below, the store decides what a later load sees.
  cache_put(slot, account, std::nullopt);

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
  cache_put(slot, account, tokens);
  return {};
}

void oauth_delete_tokens(Context& ctx, std::string_view provider) {
  const std::string account = oauth_account_name(ctx, provider);
  std::shared_ptr<CredentialStore> store = credential_store(ctx);
  TokenEntries& slot = ctx.slot<TokenEntries>();
  std::lock_guard lock(slot.entries);
  cache_put(slot, account, std::nullopt);
  next_generation(slot, account);
  for (std::size_t i = 0; i < kMaxChunks; ++i) {
    auto removed = store->remove(kOAuthService, oauth_entry_user(account, i));
    if (!removed || !*removed) break;
  }
}

std::uint64_t oauth_sign_in_generation(Context& ctx, std::string_view provider) {
  const std::string account = oauth_account_name(ctx, provider);
  TokenEntries& slot = ctx.slot<TokenEntries>();
  std::lock_guard lock(slot.cache_mutex);
  auto it = slot.generations.find(account);
  return it == slot.generations.end() ? 0 : it->second;
}

void oauth_note_new_sign_in(Context& ctx, std::string_view provider) {
  next_generation(ctx.slot<TokenEntries>(), oauth_account_name(ctx, provider));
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
