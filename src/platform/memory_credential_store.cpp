/*
 * Keeps secrets in a map keyed by (service, user) under one mutex and lets a test queue failures
 * per operation. Each of read, write and remove first consumes a pending failure for its Op; when
 * one is taken, that error is returned before the entries are touched.
 */
#include "platform/memory_credential_store.hpp"

namespace dk {

// Caller holds mutex_. A count of zero or less counts as no failure. For example, after
// fail_next(Write, "x", 2) the next two writes fail, the entry is erased, and the third write
// succeeds.
bool MemoryCredentialStore::take_failure(Op op, std::string& text) {
  auto it = failures_.find(op);
  if (it == failures_.end() || it->second.second <= 0) return false;
  text = it->second.first;
  if (--it->second.second == 0) failures_.erase(it);
  return true;
}

Result<std::optional<std::string>> MemoryCredentialStore::read(std::string_view service, std::string_view user) {
  std::lock_guard lock(mutex_);
  std::string error;
  if (take_failure(Op::Read, error)) return fail(error);
  auto it = entries_.find(std::pair(std::string(service), std::string(user)));
  if (it == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Result<void> MemoryCredentialStore::write(std::string_view service, std::string_view user, std::string_view secret) {
  std::lock_guard lock(mutex_);
  std::string error;
  if (take_failure(Op::Write, error)) return fail(error);
  // Overwriting a secret with the same value still counts as a change.
  entries_[std::pair(std::string(service), std::string(user))] = std::string(secret);
  ++changes_;
  return {};
}

Result<bool> MemoryCredentialStore::remove(std::string_view service, std::string_view user) {
  std::lock_guard lock(mutex_);
  std::string error;
  if (take_failure(Op::Remove, error)) return fail(error);
  if (entries_.erase(std::pair(std::string(service), std::string(user))) == 0) return false;
  ++changes_;
  return true;
}

void MemoryCredentialStore::fail_next(Op op, std::string text, int times) {
  std::lock_guard lock(mutex_);
  failures_[op] = {std::move(text), times};
}

std::size_t MemoryCredentialStore::changes() const {
  std::lock_guard lock(mutex_);
  return changes_;
}

}  // namespace dk
