#pragma once
// The awaitable under Interval and Deadline: a wait until a steady-clock schedule is due, which a select() can race.
// The schedule advances only when a wait that is due actually wakes its task, so a tick that loses a race stays due.
#include <chrono>
#include <memory>

#include "runtime/suspend.hpp"

namespace dk {

// What an interval does after ticks were missed (the consumer was busy for longer than a period):
//   skip:  the late tick fires once at once; the next one stays on the original grid (start + k * period), the
//          missed ones are dropped. Keeps heartbeats on their cadence without a burst.
//   delay: the late tick fires once at once; the next one comes a full period after it. Keeps at least a period
//          between two ticks (keep-alives that must not crowd).
enum class MissedTicks { skip, delay };

namespace detail {

struct TickCore;

std::shared_ptr<TickCore> make_tick_core(std::chrono::steady_clock::time_point first, std::chrono::nanoseconds period,
                                         MissedTicks missed);
void stop_tick_core(const std::shared_ptr<TickCore>& core);
void reset_tick_core(TickCore& core);

class TickWait : public AwaitableBase {
 public:
  explicit TickWait(std::shared_ptr<TickCore> core) noexcept : core_(std::move(core)) {}
  bool await_ready() const noexcept { return false; }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> at) {
    return suspend_alone(at, *this);
  }
  // The scheduled time of the tick that woke us (not the time we woke).
  std::chrono::steady_clock::time_point await_resume() const noexcept { return due_; }

  void start_wait(Waiter waiter);
  void stop_wait();

 private:
  std::shared_ptr<TickCore> core_;
  Waiter waiter_;
  std::chrono::steady_clock::time_point due_{};
};

}  // namespace detail
}  // namespace dk
