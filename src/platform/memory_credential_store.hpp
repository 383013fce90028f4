#pragma once
// A credential store held in memory, for tests: the same contract as the real one, plus injected failures and a
// count of the writes and deletions that reached it.
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "platform/credential_store.hpp"

namespace dk {

class MemoryCredentialStore : public CredentialStore {
 public:
  enum class Op { Read, Write, Remove };

  Result<std::optional<std::string>> read(std::string_view service, std::string_view user) override;
  Result<void> write(std::string_view service, std::string_view user, std::string_view secret) override;
  Result<bool> remove(std::string_view service, std::string_view user) override;

  // The next `times` calls of `op` fail with `text` and change nothing.
  void fail_next(Op op, std::string text, int times = 1);
  // Writes and deletions that changed the store.
  std::size_t changes() const;

 private:
  bool take_failure(Op op, std::string& text);

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string, std::less<>> entries_;
  std::map<Op, std::pair<std::string, int>> failures_;
  std::size_t changes_ = 0;
};

}  // namespace dk
