#pragma once
// AsyncMutex: a mutex for tasks that waits by suspending, FIFO among waiters; held across co_await by design.
#include <coroutine>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/suspend.hpp"

namespace dk {

class AsyncMutex {
 public:
  // Owns the lock; unlocks on destruction (also when the owning frame is torn down by an abort).
  class [[nodiscard]] Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        unlock();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }

    void unlock() {
      if (owner_ != nullptr) std::exchange(owner_, nullptr)->unlock();
    }
    bool owns_lock() const noexcept { return owner_ != nullptr; }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* owner) noexcept : owner_(owner) {}
    AsyncMutex* owner_ = nullptr;
  };

  class Lock : public detail::AwaitableBase {
   public:
    explicit Lock(AsyncMutex& owner) noexcept : owner_(&owner) {}
    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> at) {
      return detail::suspend(at, {.cancel = &Lock::cancel, .arg = this},
                             [this](detail::Waiter waiter) { owner_->start_lock(node_, std::move(waiter)); });
    }
    Guard await_resume() const noexcept { return make_guard(owner_); }

   private:
    static void cancel(void* self) {
      auto* lock = static_cast<Lock*>(self);
      lock->owner_->unlink(lock->node_);
    }
    AsyncMutex* owner_;
    detail::WaitNode node_;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // co_await m.lock() yields the Guard once the lock is ours.
  Lock lock() noexcept { return Lock(*this); }
  std::optional<Guard> try_lock();

 private:
  void start_lock(detail::WaitNode& node, detail::Waiter waiter);
  void unlink(detail::WaitNode& node);
  void unlock();
  static Guard make_guard(AsyncMutex* owner) noexcept { return Guard(owner); }

  std::mutex mu_;
  bool locked_ = false;
  detail::WaitList waiters_;
};

}  // namespace dk
