#pragma once
// Interval: a repeating steady-clock tick whose first tick is immediate, for heartbeats and keep-alives.
#include <chrono>
#include <memory>

#include "runtime/ticker.hpp"

namespace dk {

class Interval {
 public:
  // The first tick is due at once; then one every `period` (> 0), with `missed` deciding what happens after a late
  // tick. Thread-safe; one waiting tick() at a time.
  explicit Interval(std::chrono::nanoseconds period, MissedTicks missed = MissedTicks::skip);
  Interval(Interval&&) noexcept = default;
  Interval& operator=(Interval&&) noexcept;
  Interval(const Interval&) = delete;
  Interval& operator=(const Interval&) = delete;
  ~Interval();

  // co_await interval.tick() -> the scheduled time of the tick. Abortable; select()-able (a tick that loses the
  // race stays due for the next tick()).
  detail::TickWait tick() const { return detail::TickWait(core_); }
  // The next tick comes one period from now (e.g. traffic was just sent, so the keep-alive can wait).
  void reset();
  std::chrono::nanoseconds period() const noexcept { return period_; }

 private:
  std::chrono::nanoseconds period_;
  std::shared_ptr<detail::TickCore> core_;
};

}  // namespace dk
