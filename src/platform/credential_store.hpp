#pragma once
// The OS credential store as the system uses it: one secret text per (service, user) entry. "No entry" is an
// answer, not a failure; a failure carries the store's own error text. There is no plain-file fallback.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/result.hpp"

namespace dk {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The entry's secret, nullopt when no entry exists, or the store's error text.
  virtual Result<std::optional<std::string>> read(std::string_view service, std::string_view user) = 0;
  // Replaces the entry's secret, creating the entry when needed.
  virtual Result<void> write(std::string_view service, std::string_view user, std::string_view secret) = 0;
  // True when an entry was deleted, false when there was none.
  virtual Result<bool> remove(std::string_view service, std::string_view user) = 0;
};

// The context's store: the Secret Service, created on first use, unless one was set (tests set an in-memory one).
// Its calls may block for seconds (D-Bus, a locked keyring): tasks make them through run_blocking.
std::shared_ptr<CredentialStore> credential_store(Context& ctx);
void set_credential_store(Context& ctx, std::shared_ptr<CredentialStore> store);

}  // namespace dk
