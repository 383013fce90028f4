#pragma once
// Notify: a one-permit wake-up between tasks. notify_one() wakes one waiter, or, when nobody waits, leaves a single
// permit (never more than one) that the next notified() consumes at once.
#include <coroutine>
#include <mutex>

#include "runtime/suspend.hpp"

namespace dk {

class Notify {
 public:
  class Notified : public detail::AwaitableBase {
   public:
    explicit Notified(Notify& owner) noexcept : owner_(&owner) {}
    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> at) {
      return detail::suspend_alone(at, *this);
    }
    void await_resume() const noexcept {}

    // For select(): the permit is consumed only by the branch that wins.
    void start_wait(detail::Waiter waiter) { owner_->start_wait(node_, std::move(waiter)); }
    void stop_wait() { owner_->unlink(node_); }

   private:
    Notify* owner_;
    detail::WaitNode node_;
  };

  Notify() = default;
  Notify(const Notify&) = delete;
  Notify& operator=(const Notify&) = delete;

  void notify_one();
  // Completes on a notify_one(): at once when a permit is stored (consuming it), else when one comes.
  Notified notified() noexcept { return Notified(*this); }

 private:
  void start_wait(detail::WaitNode& node, detail::Waiter waiter);
  void unlink(detail::WaitNode& node);

  std::mutex mu_;
  bool permit_ = false;
  detail::WaitList waiters_;
};

}  // namespace dk
