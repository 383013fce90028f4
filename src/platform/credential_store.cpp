/*
 * Keeps one credential store per context, created on first use as a SecretServiceStore unless one
 * was set beforehand. The mutex makes check-and-create and replacement atomic, and callers share
 * the returned pointer.
 */
#include "platform/credential_store.hpp"

#include <mutex>

#include "platform/secret_service_store.hpp"

namespace dk {
namespace {

struct CredentialSlot {
  std::mutex mutex;
  std::shared_ptr<CredentialStore> store;
};

}  // namespace

std::shared_ptr<CredentialStore> credential_store(Context& ctx) {
  auto& slot = ctx.slot<CredentialSlot>();
  std::lock_guard lock(slot.mutex);
  if (!slot.store) slot.store = std::make_shared<SecretServiceStore>();
  return slot.store;
}

void set_credential_store(Context& ctx, std::shared_ptr<CredentialStore> store) {
  auto& slot = ctx.slot<CredentialSlot>();
  std::lock_guard lock(slot.mutex);
  slot.store = std::move(store);
}

}  // namespace dk
