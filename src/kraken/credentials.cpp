/*
 * Keeps the Kraken key pair in one credential-store entry as JSON and caches it in a per-context
 * slot guarded by a mutex. A load fills the cache only on success, so a failed read is tried again
 * on the next call. Save and clear set the cache whatever the store answered. The command path
 * asks the user to confirm a live pair first, then saves on the blocking pool.
 */
#include "kraken/credentials.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include "brokers/confirm_dialog.hpp"
#include "core/log.hpp"
#include "kraken/options.hpp"
#include "platform/credential_store.hpp"
#include "runtime/blocking.hpp"

namespace dk {
namespace {

// The context's cache: empty until a read succeeds (or a save or clear fills it).
struct KrakenCredsCache {
  std::mutex mutex;
  // Empty means not yet read; a value with no creds means a clear, or a stored entry holding no
  // pair.
  std::optional<KrakenStore> loaded;
};

constexpr std::string_view kLiveTitle = "Confirm live account";
constexpr std::string_view kLiveMessage =
    "Connect a LIVE Kraken Futures account? Orders placed on it use real money and leverage.";

}  // namespace

KrakenStore kraken_load_creds(Context& ctx) {
  KrakenCredsCache& cache = ctx.slot<KrakenCredsCache>();
  // Held for the whole look-up, so a second caller finds the cache filled rather than reading the store again.
  std::lock_guard lock(cache.mutex);
  if (cache.loaded) return *cache.loaded;

  Result<std::optional<std::string>> text = credential_store(ctx)->read(kKrakenCredService, kKrakenCredUser);
  if (!text || !*text) {
    log::warn(kKrakenLog, "load: keychain read failed: {}", text ? std::string("no entry") : std::string(text.error()));
    return KrakenStore{};
  }
  Result<KrakenStore> store = json::read_json<KrakenStore>(**text);
  if (!store) {
    log::warn(kKrakenLog, "load: stored credential did not parse (older format?); reconnect to fix");
    return KrakenStore{};
  }
  log::info(kKrakenLog, "load: read keychain (connected={})", store->creds.has_value());
  cache.loaded = *store;
  return std::move(*store);
}

Task<KrakenStore> kraken_load_creds_async(Context& ctx) {
  co_return co_await run_blocking([c = &ctx] { return kraken_load_creds(*c); });
}

void kraken_save_creds(Context& ctx, std::string key, std::string secret, bool demo) {
  KrakenStore store{KrakenCreds{std::move(key), std::move(secret)}, demo};
  // The store write runs outside the lock. The cache assignment after it therefore replaces
  // anything a load cached while the write was in progress.
  Result<void> written = credential_store(ctx)->write(kKrakenCredService, kKrakenCredUser, json::to_json(store));
  if (!written) log::warn(kKrakenLog, "keychain write failed: {}", std::string(written.error()));
  KrakenCredsCache& cache = ctx.slot<KrakenCredsCache>();
  std::lock_guard lock(cache.mutex);
  cache.loaded = std::move(store);
}

void kraken_clear_creds(Context& ctx) {
  log::info(kKrakenLog, "clear: forgetting stored creds");
  (void)credential_store(ctx)->remove(kKrakenCredService, kKrakenCredUser);
  KrakenCredsCache& cache = ctx.slot<KrakenCredsCache>();
  std::lock_guard lock(cache.mutex);
  cache.loaded = KrakenStore{};
}

Task<Result<void>> set_kraken_creds(Context& ctx, AppHandle& app, std::string key, std::string secret, bool demo) {
  // A declined dialog returns success with nothing stored, and a demo pair skips the dialog
  // altogether.
  if (!demo && !co_await confirm_dialog(app, std::string(kLiveTitle), std::string(kLiveMessage)))
    co_return Result<void>{};
  co_await run_blocking(
      [c = &ctx, &key, &secret, demo] { kraken_save_creds(*c, std::move(key), std::move(secret), demo); });
  co_return Result<void>{};
}

}  // namespace dk
