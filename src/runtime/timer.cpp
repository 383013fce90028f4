// Steady-clock timers: sleeps, and the deadline half of JoinWait (the time-out combinator's race).
#include "runtime/timer.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "runtime/asio_bridge.hpp"

namespace dk {
namespace {

using Clock = std::chrono::steady_clock;

// The timer lives in the coroutine frame and fires at the given deadline, or else at now +
// duration. The wait's error code is not inspected.
Task<void> sleep_impl(std::optional<Clock::time_point> deadline, std::chrono::nanoseconds duration) {
  Strand strand = make_strand();
  asio::steady_timer timer(strand, deadline ? *deadline : Clock::now() + duration);
  co_await await_asio<void(boost::system::error_code)>(strand,
                                                      [&](auto handler) { timer.async_wait(std::move(handler)); });
}

}  // namespace

Task<void> sleep_until(Clock::time_point deadline) { return sleep_impl(deadline, {}); }

Task<void> sleep_for(std::chrono::nanoseconds duration) { return sleep_impl(std::nullopt, duration); }

namespace detail {

class DeadlineTimer {
 public:
  explicit DeadlineTimer(Clock::time_point deadline) : strand(make_strand()), timer(strand, deadline) {}
  Strand strand;
  asio::steady_timer timer;
};

namespace {

// The timer's shared_ptr is captured by the handler, so it lives until the handler runs. The wait
// is started on the timer's own strand. Only a real expiry (no error code) marks `fired`. A
// cancelled wait sets nothing.
std::shared_ptr<DeadlineTimer> start_deadline(Clock::time_point deadline, Waiter waiter, bool* fired) {
  auto timer = std::make_shared<DeadlineTimer>(deadline);
  asio::dispatch(timer->strand, [timer, waiter = std::move(waiter), fired] {
    timer->timer.async_wait([timer, waiter, fired](boost::system::error_code ec) {
      // `fired` points into the waiting frame: written only through complete(), i.e. while it still waits.
      if (!ec) waiter.complete([fired] { *fired = true; });
    });
  });
  return timer;
}

// The strand is copied out before the timer is moved into the lambda. The cancel runs on the
// strand.
void stop_deadline(std::shared_ptr<DeadlineTimer> timer) {
  Strand strand = timer->strand;
  asio::post(strand, [timer = std::move(timer)] { timer->timer.cancel(); });
}

}  // namespace

JoinWait::JoinWait(std::shared_ptr<TaskState> target, std::optional<Clock::time_point> deadline, bool owning) noexcept
    : target_(std::move(target)), deadline_(deadline), owning_(owning) {}

// Stops a deadline that is still running if the wait ends without await_resume().
JoinWait::~JoinWait() {
  if (timer_) stop_deadline(std::move(timer_));
}

// If add_joiner() fails, the wait completes at once and no timer is started. Otherwise the
// deadline races the target's end for the same waiter.
bool JoinWait::suspend_on(TaskState& self, std::coroutine_handle<> at) {
  const SuspendOptions options{.cancel = &JoinWait::cancel, .arg = this, .holds_frame = owning_, .even_if_aborted = owning_};
  return suspend(self, at, options, [this](Waiter waiter) {
    waiter_ = waiter;
    if (!target_->add_joiner(waiter)) {
      waiter.complete();
      return;
    }
    if (deadline_) timer_ = start_deadline(*deadline_, std::move(waiter), &timed_out_);
  });
}

// An owning join aborts the target and is released when the target ends. A non-owning join only
// withdraws its joiner.
void JoinWait::cancel(void* arg) {
  auto* self = static_cast<JoinWait*>(arg);
  if (self->timer_) stop_deadline(self->timer_);
  if (self->owning_) {
    self->target_->abort();  // its end releases this frame
  } else {
    self->target_->remove_joiner(self->waiter_);
  }
}

// After a time-out, the joiner is removed so the target's later end does not complete this
// finished wait. Returns true when the target ended first.
bool JoinWait::await_resume() {
  if (timer_) stop_deadline(std::move(timer_));
  timer_.reset();
  if (timed_out_) target_->remove_joiner(waiter_);
  return !timed_out_;
}

}  // namespace detail
}  // namespace dk
