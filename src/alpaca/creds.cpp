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
  // Guards `cached` and `unsaved`, and is held for every read of the store.
  std::mutex mutex;
  std::optional<AlpacaStore> cached;
  // True while `cached` holds changes made when the store could not be read: they serve this run, and the next
  // change that finds the store readable again saves them with it.
  bool unsaved = false;
  // Serialises the read-change-save steps of the changes.
  std::mutex change_mutex;
};

AlpacaCredsSlot& creds_slot(Context& ctx) { return ctx.slot<AlpacaCredsSlot>(); }

enum class Stored {
  kRecord,      // read and parsed, or no entry at all (the empty record)
  kUnparsed,    // read, but not a record of this shape (an older one): a change replaces it
  kUnreadable,  // the store could not be reached or read: a change must not overwrite what it may hold
};

struct StoreRead {
  Stored state = Stored::kUnreadable;
  AlpacaStore record;
};

// The store's answer, with its log line; called with the cache lock held.
StoreRead read_store(Context& ctx) {
  std::shared_ptr<CredentialStore> store = credential_store(ctx);
  if (!store) {
    log::warn(kAlpacaLog, "load: could not open keychain entry");
    return {};
  }
  Result<std::optional<std::string>> text = store->read(kAlpacaCredService, kAlpacaCredUser);
  if (!text) {
    log::warn(kAlpacaLog, "load: keychain read failed: {}", text.error());
    return {};
  }
  if (!*text) {
    log::info(kAlpacaLog, "load: no stored keys — broker idle until connected");
    return {Stored::kRecord, AlpacaStore{}};
  }
  Result<AlpacaStore> record = json::read_json<AlpacaStore>(**text);
  if (!record) {
    log::warn(kAlpacaLog, "load: stored credential did not parse (older format?); reconnect to fix");
    return {Stored::kUnparsed, AlpacaStore{}};
  }
  log::info(kAlpacaLog, "load: read keychain (paper={} live={})", record->paper.has_value(), record->live.has_value());
  return {Stored::kRecord, std::move(*record)};
}

// The record a change starts from, and whether the changed record may be written to the store.
std::pair<AlpacaStore, bool> change_base(Context& ctx) {
  AlpacaCredsSlot& slot = creds_slot(ctx);
  std::lock_guard lock(slot.mutex);
  if (slot.cached && !slot.unsaved) return {*slot.cached, true};
  StoreRead read = read_store(ctx);
  switch (read.state) {
    case Stored::kUnreadable:
      return {slot.cached.value_or(AlpacaStore{}), false};
    case Stored::kUnparsed:
      return {slot.cached.value_or(AlpacaStore{}), true};
    case Stored::kRecord:
      break;
  }
  if (!slot.cached) {
    slot.cached = read.record;
    return {std::move(read.record), true};
  }
  // Changes kept for this run started from the empty record: every pair the cache holds was stored in this run
  // and wins over the stored one, and so does the mode each of them set.
  AlpacaStore merged = std::move(read.record);
  if (slot.cached->paper) merged.paper = slot.cached->paper;
  if (slot.cached->live) merged.live = slot.cached->live;
  merged.paper_mode = slot.cached->paper_mode;
  return {std::move(merged), true};
}

void put_in_cache(Context& ctx, AlpacaStore record, bool unsaved) {
  AlpacaCredsSlot& slot = creds_slot(ctx);
  std::lock_guard lock(slot.mutex);
  slot.cached = std::move(record);
  slot.unsaved = unsaved;
}

// Saves a changed record, or keeps it in the cache only when the store could not be read.
void save_change(Context& ctx, AlpacaStore record, bool writable) {
  if (writable) {
    alpaca_save_creds(ctx, std::move(record));
    return;
  }
  log::warn(kAlpacaLog, "stored credential unreadable; change kept for this run only, keychain left as it was");
  put_in_cache(ctx, std::move(record), true);
}

}  // namespace

AlpacaStore alpaca_load_creds(Context& ctx) {
  AlpacaCredsSlot& slot = creds_slot(ctx);
  std::lock_guard lock(slot.mutex);
  if (slot.cached) return *slot.cached;
  StoreRead read = read_store(ctx);
  if (read.state == Stored::kRecord) slot.cached = read.record;
  return std::move(read.record);
}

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
  auto [record, writable] = change_base(ctx);
  (paper ? record.paper : record.live) = AlpacaKeyPair{std::move(key), std::move(secret)};
  record.paper_mode = paper;
  save_change(ctx, std::move(record), writable);
}

Result<void> alpaca_set_paper_mode(Context& ctx, bool paper) {
  std::lock_guard change(creds_slot(ctx).change_mutex);
  auto [record, writable] = change_base(ctx);
  if (!(paper ? record.paper : record.live)) return fail(fmt::format("No {} keys stored.", paper ? "paper" : "live"));
  record.paper_mode = paper;
  save_change(ctx, std::move(record), writable);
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
