// The per-task state machine: running, arming a wait, suspended (with a generation), scheduled, tearing down, done.
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "runtime/pool.hpp"
#include "runtime/runtime.hpp"
#include "runtime/suspend.hpp"

namespace dk::detail {
namespace {

// Set by the root frame's final awaiter on the thread that runs it, read back by run() on that same thread.
thread_local TaskState* t_root_finished = nullptr;
// The coroutine run() resumes next on this thread (the hand-over between an awaiting Task and the awaited one).
thread_local std::coroutine_handle<> t_next;

void report_unseen_failure(const std::exception_ptr& failure) noexcept {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dk runtime: a detached task ended with an exception: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "dk runtime: a detached task ended with an exception\n");
  }
}

}  // namespace

void hand_over(std::coroutine_handle<> next) noexcept { t_next = next; }

TaskState::TaskState(std::coroutine_handle<> root) noexcept : root_(root), resume_at_(root) {}

TaskState::~TaskState() {
  if (failure_ && !failure_seen_) report_unseen_failure(failure_);
}

std::uint64_t TaskState::arm(std::coroutine_handle<> at, const SuspendOptions& options) {
  std::unique_lock lock(mu_);
  resume_at_ = at;
  if (abort_requested_.load(std::memory_order_relaxed) && !options.even_if_aborted) {
    phase_ = Phase::tearing_down;
    teardown_posted_ = true;
    lock.unlock();
    post_to_pool(shared_from_this());
    return 0;
  }
  phase_ = Phase::arming;
  woken_ = false;
  held_ = options.holds_frame;
  cancel_ = options.cancel;
  cancel_arg_ = options.arg;
  return ++gen_;
}

bool TaskState::commit(std::uint64_t gen) {
  std::unique_lock lock(mu_);
  if (gen != gen_) throw std::logic_error("commit of a stale suspension");
  if (woken_) {
    phase_ = Phase::running;
    return false;
  }
  if (!abort_requested_.load(std::memory_order_relaxed)) {
    phase_ = Phase::suspended;
    return true;
  }
  begin_teardown(lock);
  return true;
}

void TaskState::disarm(std::uint64_t gen) noexcept {
  std::lock_guard lock(mu_);
  if (gen != gen_) return;
  ++gen_;  // a late completion of the failed start is refused
  phase_ = Phase::running;
  woken_ = false;
  held_ = false;
  cancel_ = nullptr;
}

void TaskState::release(std::uint64_t gen) {
  std::unique_lock lock(mu_);
  if (gen != gen_ || !held_) return;
  held_ = false;
  lock.unlock();
  post_teardown_if_ready();
}

void TaskState::abort() {
  std::unique_lock lock(mu_);
  if (abort_requested_.load(std::memory_order_relaxed) || phase_ == Phase::done) return;
  abort_requested_.store(true, std::memory_order_release);
  // Running, arming or scheduled: the task ends at its next suspension point (arm/commit see the flag).
  // Created: run() tears it down before it starts.
  if (phase_ == Phase::suspended) begin_teardown(lock);
}

// Called with the lock held in the suspended phase (or at commit); returns with it released.
void TaskState::begin_teardown(std::unique_lock<std::mutex>& lock) {
  phase_ = Phase::tearing_down;
  const CancelFn cancel = std::exchange(cancel_, nullptr);
  void* const arg = cancel_arg_;
  cancelling_ = true;
  lock.unlock();
  if (cancel != nullptr) cancel(arg);
  lock.lock();
  cancelling_ = false;
  lock.unlock();
  post_teardown_if_ready();
}

void TaskState::post_teardown_if_ready() {
  {
    std::lock_guard lock(mu_);
    if (phase_ != Phase::tearing_down || cancelling_ || held_ || teardown_posted_) return;
    teardown_posted_ = true;
  }
  post_to_pool(shared_from_this());
}

void TaskState::post_run() { post_to_pool(shared_from_this()); }

void Wakeups::add(std::shared_ptr<TaskState> state) {
  if (!first_) {
    first_ = std::move(state);
  } else {
    more_.push_back(std::move(state));
  }
}

Wakeups::~Wakeups() {
  if (first_) post_to_pool(std::move(first_));
  for (std::shared_ptr<TaskState>& state : more_) post_to_pool(std::move(state));
}

bool TaskState::finished() const {
  std::lock_guard lock(mu_);
  return phase_ == Phase::done;
}

bool TaskState::aborted() const {
  std::lock_guard lock(mu_);
  return phase_ == Phase::done && aborted_;
}

void TaskState::wait() const {
  std::unique_lock lock(mu_);
  ended_cv_.wait(lock, [this] { return phase_ == Phase::done; });
}

std::exception_ptr TaskState::failure() {
  std::lock_guard lock(mu_);
  failure_seen_ = true;
  return failure_;
}

bool TaskState::add_joiner(const Waiter& waiter) {
  std::lock_guard lock(mu_);
  if (phase_ == Phase::done) return false;
  joiners_.push_back(waiter);
  return true;
}

void TaskState::remove_joiner(const Waiter& waiter) {
  std::lock_guard lock(mu_);
  std::erase_if(joiners_, [&](const Waiter& w) { return w.same_as(waiter); });
}

void TaskState::start() {
  register_task(shared_from_this());
  post_to_pool(shared_from_this());
}

void TaskState::root_finished(std::exception_ptr error) noexcept {
  {
    std::lock_guard lock(mu_);
    failure_ = std::move(error);
  }
  t_root_finished = this;
}

void TaskState::run() {
  std::coroutine_handle<> at;
  {
    std::lock_guard lock(mu_);
    switch (phase_) {
      case Phase::created:
        if (abort_requested_.load(std::memory_order_relaxed)) {
          phase_ = Phase::tearing_down;
          teardown_posted_ = true;
        } else {
          phase_ = Phase::running;
          at = resume_at_;
        }
        break;
      case Phase::scheduled:
        phase_ = Phase::running;
        at = resume_at_;
        break;
      case Phase::tearing_down:
        break;
      default:
        return;
    }
  }
  if (!at) {
    teardown();
    return;
  }
  t_root_finished = nullptr;
  t_next = at;
  while (std::coroutine_handle<> next = std::exchange(t_next, {})) next.resume();
  if (std::exchange(t_root_finished, nullptr) == this) {
    std::exchange(root_, {}).destroy();
    finish(false);
  }
}

void TaskState::teardown() {
  // Destroying the root frame destroys every frame it awaits, innermost first, running their destructors.
  if (root_) std::exchange(root_, {}).destroy();
  finish(true);
}

void TaskState::finish(bool aborted) {
  std::vector<Waiter> joiners;
  {
    std::lock_guard lock(mu_);
    phase_ = Phase::done;
    aborted_ = aborted;
    resume_at_ = {};
    joiners.swap(joiners_);
  }
  ended_cv_.notify_all();
  for (const Waiter& joiner : joiners) {
    joiner.complete();
    joiner.release();
  }
  forget_task(*this);
}

}  // namespace dk::detail
