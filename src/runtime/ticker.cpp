// Steady-clock schedules behind Interval and the deadlines: one Asio timer per schedule, armed for the waiting
// tick only; the schedule itself is guarded by a mutex so that a tick can be taken in the waker's completion.
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "runtime/asio_bridge.hpp"
#include "runtime/interval.hpp"
#include "runtime/timer.hpp"

namespace dk {

using Clock = std::chrono::steady_clock;

namespace detail {

struct TickCore : std::enable_shared_from_this<TickCore> {
  struct Pending {
    Waiter waiter;
    Clock::time_point* due;  // in the waiting frame: written only through waiter.complete()
  };

  TickCore(Clock::time_point first, std::chrono::nanoseconds every, MissedTicks policy)
      : strand(make_strand()), timer(strand), next(first), period(every), missed(policy) {}

  Strand strand;
  asio::steady_timer timer;  // on the strand only

  std::mutex mu;
  Clock::time_point next;
  const std::chrono::nanoseconds period;  // zero: fires once
  const MissedTicks missed;
  std::optional<Pending> pending;
  bool armed = false;  // the timer is set for armed_at and its handler has not run
  Clock::time_point armed_at;

  // Under mu, inside the winning completion: the tick is taken.
  void advance(Clock::time_point now) {
    if (period.count() == 0) {
      next = Clock::time_point::max();
    } else if (missed == MissedTicks::delay) {
      next = now + period;
    } else {
      next += period;
      if (next <= now) next += period * ((now - next) / period + 1);
    }
  }

  // Completes the pending wait when its tick is due; false when it is not due yet.
  bool try_fire(Wakeups& wakeups) {
    const Clock::time_point now = Clock::now();
    if (!pending || now < next) return false;
    Pending p = std::move(*pending);
    pending.reset();
    const Clock::time_point due = next;
    p.waiter.complete(
        [&] {
          *p.due = due;
          advance(now);
        },
        &wakeups);
    return true;
  }

  void start(Waiter waiter, Clock::time_point* due) {
    Wakeups wakeups;
    std::unique_lock lock(mu);
    if (pending && pending->waiter.waiting()) throw std::logic_error("a tick is already being waited for");
    pending = Pending{std::move(waiter), due};
    if (try_fire(wakeups)) return;
    if (armed && armed_at == next) return;  // a wait withdrawn earlier left the timer set for this very tick
    armed = true;
    armed_at = next;
    lock.unlock();
    asio::dispatch(strand, [self = shared_from_this(), deadline = armed_at] { self->arm(deadline); });
  }

  void arm(Clock::time_point deadline) {  // on the strand
    timer.expires_at(deadline);
    timer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (!ec) self->on_timer();
    });
  }

  void on_timer() {  // on the strand
    Wakeups wakeups;
    std::lock_guard lock(mu);
    armed = false;
    if (!pending || try_fire(wakeups)) return;
    armed = true;  // the schedule moved on (reset): wait for the new time
    armed_at = next;
    arm(next);
  }

  // Withdraws the wait. An interval leaves its timer set, since the next wait is most likely for the same tick (a
  // select loop that a busier source keeps winning); a one-shot deadline is not waited for again, so it stops.
  void stop(const Waiter& waiter) {
    {
      std::lock_guard lock(mu);
      if (!pending || !pending->waiter.same_as(waiter)) return;
      pending.reset();
      if (period.count() != 0) return;
    }
    asio::post(strand, [self = shared_from_this()] {
      std::lock_guard lock(self->mu);
      if (self->pending) return;
      self->timer.cancel();
      self->armed = false;
    });
  }
};

std::shared_ptr<TickCore> make_tick_core(Clock::time_point first, std::chrono::nanoseconds period, MissedTicks missed) {
  return std::make_shared<TickCore>(first, period, missed);
}

void stop_tick_core(const std::shared_ptr<TickCore>& core) {
  {
    std::lock_guard lock(core->mu);
    core->pending.reset();
  }
  asio::post(core->strand, [core] { core->timer.cancel(); });
}

void reset_tick_core(TickCore& core) {
  std::lock_guard lock(core.mu);
  core.next = Clock::now() + core.period;
}

void TickWait::start_wait(Waiter waiter) {
  waiter_ = waiter;
  core_->start(std::move(waiter), &due_);
}

void TickWait::stop_wait() {
  if (waiter_) core_->stop(waiter_);
}

}  // namespace detail

Interval::Interval(std::chrono::nanoseconds period, MissedTicks missed) : period_(period) {
  if (period.count() <= 0) throw std::invalid_argument("an interval needs a positive period");
  core_ = detail::make_tick_core(Clock::now(), period, missed);
}

Interval& Interval::operator=(Interval&& other) noexcept {
  if (this != &other) {
    if (core_) detail::stop_tick_core(core_);
    period_ = other.period_;
    core_ = std::move(other.core_);
  }
  return *this;
}

Interval::~Interval() {
  if (core_) detail::stop_tick_core(core_);
}

void Interval::reset() { detail::reset_tick_core(*core_); }

detail::TickWait deadline_at(Clock::time_point deadline) {
  return detail::TickWait(detail::make_tick_core(deadline, std::chrono::nanoseconds::zero(), MissedTicks::skip));
}

detail::TickWait deadline_in(std::chrono::nanoseconds duration) { return deadline_at(Clock::now() + duration); }

}  // namespace dk
