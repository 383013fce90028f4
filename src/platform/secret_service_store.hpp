#pragma once
// The credential store on the freedesktop Secret Service (gnome-keyring, KWallet) through libsecret. Every call is
// bounded by a time-out: a locked keyring may wait on an unlock prompt that nobody sees.
#include <chrono>

#include "platform/credential_store.hpp"

namespace dk {

class SecretServiceStore : public CredentialStore {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{10'000};

  explicit SecretServiceStore(std::chrono::milliseconds timeout = kDefaultTimeout) : timeout_(timeout) {}

  Result<std::optional<std::string>> read(std::string_view service, std::string_view user) override;
  Result<void> write(std::string_view service, std::string_view user, std::string_view secret) override;
  Result<bool> remove(std::string_view service, std::string_view user) override;

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace dk
