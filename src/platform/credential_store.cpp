#include "platform/credential_store.hpp"

#include <mutex>

#include "platform/secret_service_store.hpp"

namespace dk {
namespace {

std::mutex g_mutex;
std::shared_ptr<CredentialStore> g_store;

}  // namespace

std::shared_ptr<CredentialStore> credential_store() {
  std::lock_guard lock(g_mutex);
  if (!g_store) g_store = std::make_shared<SecretServiceStore>();
  return g_store;
}

void set_credential_store(std::shared_ptr<CredentialStore> store) {
  std::lock_guard lock(g_mutex);
  g_store = std::move(store);
}

}  // namespace dk
