#pragma once
// A provider's sign-in tokens in the credential store: one StoredTokens record as compact JSON, cut into chunks of
// at most 1200 characters under the service "dravenkol-oauth" (entry "{account}" for chunk 0, "{account}#{n}" for
// chunk n). A save that fails part-way puts the earlier chunks back, so a load never sees old and new mixed.
//
// Every call here waits for the credential store (D-Bus; seconds on a locked keyring): tasks make them through
// run_blocking. Nothing of the tokens is kept in memory: the entries can change outside this process (the keyring
// manager, a second instance), so every load reads them afresh.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/result.hpp"
#include "records/credentials.hpp"

namespace dk {

inline constexpr std::string_view kOAuthService = "dravenkol-oauth";
inline constexpr std::size_t kOAuthChunkChars = 1200;

// The credential-store user of chunk n of an account: the account for n = 0, else "{account}#{n}".
std::string oauth_entry_user(std::string_view account, std::size_t n);

// Consecutive pieces of `n` characters (Unicode scalar values, not bytes), the last one shorter; none for "".
std::vector<std::string> oauth_chunk_text(std::string_view text, std::size_t n);

// Characters (Unicode scalar values) of a UTF-8 text.
std::size_t oauth_char_count(std::string_view text);

// The stored tokens as the entries hold them now, or nothing for every kind of failure (no entry, a store error, a
// text that does not read).
std::optional<StoredTokens> oauth_load_tokens(Context& ctx, std::string_view provider);

// Replaces the provider's tokens. Errors: the store's text when it cannot be read beforehand,
// "chunk {} ({} chars): {}" when a chunk cannot be written, and "could not remove the earlier chunk {}: {}" when
// the rest of a longer earlier text cannot be cut off; in each case the earlier tokens are kept as they were (or,
// when even putting them back fails, removed, so that the provider reads as not connected).
Result<void> oauth_save_tokens(Context& ctx, std::string_view provider, const StoredTokens& tokens);

// Deletes chunk 0, 1, ... up to the first entry that is missing or cannot be deleted; reports nothing.
void oauth_delete_tokens(Context& ctx, std::string_view provider);

// A number that changes whenever the account's sign-in is replaced or removed, and never when its access token is
// renewed. What a broker said about the signed-in login (its account number, say) is kept under the number it was
// learnt under. Here that is a new sign-in, a pasted grant or a disconnect (oauth_note_new_sign_in,
// oauth_delete_tokens); from outside, a load that finds the tokens gone, or present again, or with another refresh
// token (another access token for a sign-in without one) than the last load or save of this process saw. Only a
// hash of that token is kept, never the token. This is the number as last seen, without reading the store.
std::uint64_t oauth_sign_in_generation(Context& ctx, std::string_view provider);
// The same after reading the entries afresh (a load), so that a change made outside counts.
std::uint64_t oauth_current_sign_in_generation(Context& ctx, std::string_view provider);
void oauth_note_new_sign_in(Context& ctx, std::string_view provider);

// The current Unix time in whole seconds, 0 before 1970.
std::int64_t oauth_unix_now();

// The relay's reply as stored tokens: its refresh token, else the previous one; expires_at = now + expires_in
// (wrapping like a signed 64-bit sum), or 0 when the reply gives no lifetime.
StoredTokens oauth_tokens_from_response(const TokenResponse& response, std::optional<std::string> previous_refresh,
                                        std::int64_t now_unix);

}  // namespace dk
