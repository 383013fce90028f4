#pragma once
// The Kraken Futures key pair and demo flag: one credential-store entry (the Store record as compact JSON) and a
// per-context cache that, once read, is never re-read during the run. Callers get their own copy; no key or secret
// is ever logged or handed to the page.
//
// The load may wait for the credential store (D-Bus) on its first call: tasks use kraken_load_creds_async.
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "framework/app_handle.hpp"
#include "records/credentials.hpp"
#include "runtime/task.hpp"

namespace dk {

inline constexpr std::string_view kKrakenCredService = "com.dravenkol.desktop";
inline constexpr std::string_view kKrakenCredUser = "kraken";

// The current pair and demo flag. Never fails: a store that cannot be read, or a text that does not read, gives no
// pair with demo false (logged), and the next call tries the store again.
KrakenStore kraken_load_creds(Context& ctx);
// The same on the blocking pool.
Task<KrakenStore> kraken_load_creds_async(Context& ctx);

// Writes the entry (a failure is only logged), then caches the pair whatever the write gave.
void kraken_save_creds(Context& ctx, std::string key, std::string secret, bool demo);
// Deletes the entry (failures ignored) and caches "no pair, demo false".
void kraken_clear_creds(Context& ctx);

// The command: key and secret are kept exactly as received; a live pair (demo false) is stored only after the user
// confirms it. Null in every outcome; the page learns what happened from kraken_status.
Task<Result<void>> set_kraken_creds(Context& ctx, AppHandle& app, std::string key, std::string secret, bool demo);

}  // namespace dk
