// Notify and AsyncMutex: wait lists whose hand-over skips waiters that were aborted meanwhile, so that neither a
// notification nor the lock is lost to a frame that is being torn down.
#include "runtime/async_mutex.hpp"
#include "runtime/notify.hpp"

namespace dk {

void Notify::notify_one() {
  detail::Wakeups wakeups;
  std::lock_guard lock(mu_);
  while (detail::WaitNode* node = waiters_.pop_front()) {
    if (node->waiter.complete(&wakeups)) return;
  }
  permit_ = true;
}

void Notify::start_wait(detail::WaitNode& node, detail::Waiter waiter) {
  std::lock_guard lock(mu_);
  if (permit_) {
    if (waiter.complete()) permit_ = false;  // a waiter that is no longer waiting leaves the permit
    return;
  }
  node.waiter = std::move(waiter);
  waiters_.push_back(node);
}

void Notify::unlink(detail::WaitNode& node) {
  std::lock_guard lock(mu_);
  waiters_.remove(node);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(mu_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

void AsyncMutex::start_lock(detail::WaitNode& node, detail::Waiter waiter) {
  std::lock_guard lock(mu_);
  if (!locked_) {
    if (waiter.complete()) locked_ = true;
    return;
  }
  node.waiter = std::move(waiter);
  waiters_.push_back(node);
}

void AsyncMutex::unlink(detail::WaitNode& node) {
  std::lock_guard lock(mu_);
  waiters_.remove(node);
}

void AsyncMutex::unlock() {
  detail::Wakeups wakeups;
  std::lock_guard lock(mu_);
  // Hand the lock straight to the first waiter that still waits; it stays locked meanwhile.
  while (detail::WaitNode* node = waiters_.pop_front()) {
    if (node->waiter.complete(&wakeups)) return;
  }
  locked_ = false;
}

}  // namespace dk
