#include "alpaca/creds.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "alpaca/text.hpp"
#include "core/log.hpp"
#include "platform/credential_store.hpp"
#include "records/codec.hpp"
#include "runtime/blocking.hpp"

namespace dk {
namespace {

struct AlpacaCredsSlot {
  // Guards `cached` and is held for the whole first read of the store.
  std::mutex mutex;
  std::optional<AlpacaStore> cached;
  // True while the stored entry exists but could not be read: changes then stay out of the store.
  bool unreadable = false;
  // Serialises the read-change-save steps of the changes.
  std::mutex change_mutex;
};

AlpacaCredsSlot& creds_slot(Context& ctx) { return ctx.slot<AlpacaCredsSlot>(); }

// The store's answer while the cache lock is held; nullopt when the read failed (the cache stays not loaded).
std::optional<AlpacaStore> read_store(Context& ctx) {
  std::shared_ptr<CredentialStore> store = credential_store(ctx);
  if (!store) {
    log::warn(kAlpacaLog, "load: could not open keychain entry");
    return std::nullopt;
  }
  Result<std::optional<std::string>> text = store->read(kAlpacaCredService, kAlpacaCredUser);
  if (!text) {
    log::warn(kAlpacaLog, "load: keychain read failed: {}", text.error());
    return std::nullopt;
  }
  if (!*text) {
    log::info(kAlpacaLog, "load: no stored keys — broker idle until connected");
    return AlpacaStore{};
  }
  Result<AlpacaStore> record = json::read_json<AlpacaStore>(**text);
  if (!record) {
    log::warn(kAlpacaLog, "load: stored credential did not parse (older format?); reconnect to fix");
    return std::nullopt;
  }
  log::info(kAlpacaLog, "load: read keychain (paper={} live={})", record->paper.has_value(), record->live.has_value());
  return std::move(*record);
}

// The record and whether the stored entry was readable (a missing entry is readable).
std::pair<AlpacaStore, bool> load(Context& ctx) {
  AlpacaCredsSlot& slot = creds_slot(ctx);
  std::lock_guard lock(slot.mutex);
  if (slot.cached) return {*slot.cached, !slot.unreadable};
  std::optional<AlpacaStore> record = read_store(ctx);
  if (!record) return {AlpacaStore{}, false};
  slot.cached = *record;
  slot.unreadable = false;
  return {std::move(*record), true};
}

void put_in_cache(Context& ctx, AlpacaStore record, bool unreadable) {
  AlpacaCredsSlot& slot = creds_slot(ctx);
  std::lock_guard lock(slot.mutex);
  slot.cached = std::move(record);
  slot.unreadable = unreadable;
}

// Saves a changed record, or keeps it in the cache only when the entry it came from could not be read.
void save_change(Context& ctx, AlpacaStore record, bool readable) {
  if (readable) {
    alpaca_save_creds(ctx, std::move(record));
    return;
  }
  log::warn(kAlpacaLog, "stored credential unreadable; change kept for this run only, keychain left as it was");
  put_in_cache(ctx, std::move(record), true);
}

}  // namespace

AlpacaStore alpaca_load_creds(Context& ctx) { return load(ctx).first; }

Task<AlpacaStore> alpaca_load_creds_async(Context& ctx) {
  co_return co_await run_blocking([&ctx] { return alpaca_load_creds(ctx); });
}

void alpaca_save_creds(Context& ctx, AlpacaStore record) {
  if (std::shared_ptr<CredentialStore> store = credential_store(ctx)) {
    Result<void> written = store->write(kAlpacaCredService, kAlpacaCredUser, json::to_json(record));
    if (!written) log::warn(kAlpacaLog, "keychain write failed: {}", written.error());
  }
  put_in_cache(ctx, std::move(record), false);
}

void alpaca_clear_creds(Context& ctx) {
  log::info(kAlpacaLog, "clear: forgetting stored creds");
  if (std::shared_ptr<CredentialStore> store = credential_store(ctx)) {
    (void)store->remove(kAlpacaCredService, kAlpacaCredUser);
  }
  put_in_cache(ctx, AlpacaStore{}, false);
}

void alpaca_store_keys(Context& ctx, std::string key, std::string secret, bool paper) {
  std::lock_guard change(creds_slot(ctx).change_mutex);
  auto [record, readable] = load(ctx);
  (paper ? record.paper : record.live) = AlpacaKeyPair{std::move(key), std::move(secret)};
  record.paper_mode = paper;
  save_change(ctx, std::move(record), readable);
}

Result<void> alpaca_set_paper_mode(Context& ctx, bool paper) {
  std::lock_guard change(creds_slot(ctx).change_mutex);
  auto [record, readable] = load(ctx);
  if (!(paper ? record.paper : record.live)) return fail(fmt::format("No {} keys stored.", paper ? "paper" : "live"));
  record.paper_mode = paper;
  save_change(ctx, std::move(record), readable);
  return {};
}

bool alpaca_is_connected(Context& ctx) {
  const AlpacaStore record = alpaca_load_creds(ctx);
  return record.paper.has_value() || record.live.has_value();
}

AlpacaStatus alpaca_read_status(Context& ctx) {
  const AlpacaStore record = alpaca_load_creds(ctx);
  return AlpacaStatus{record.paper.has_value(), record.live.has_value(), record.paper_mode};
}

}  // namespace dk
