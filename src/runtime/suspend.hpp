#pragma once
// The suspension protocol under every awaitable: one state machine per spawned task, so that a wake-up resumes a
// frame at most once, an abort tears a waiting task down, and a late completion never touches a destroyed frame.
#include <atomic>
#include <condition_variable>
#include <coroutine>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

namespace dk::detail {

class TaskState;

// Makes `next` the coroutine that the current pool thread resumes as soon as the running one has suspended: how a
// Task passes control to the Task it awaits and back, at constant stack depth.
void hand_over(std::coroutine_handle<> next) noexcept;

// Base of every awaitable a Task accepts (Task's promise rejects any other awaitable at compile time).
struct AwaitableBase {};

using CancelFn = void (*)(void* arg);

struct SuspendOptions {
  // Called at most once, never under the task's lock, when the task is aborted while it waits: it must stop the
  // wait (unlink a wait node, cancel a timer or socket operation). The frame is alive during the call.
  CancelFn cancel = nullptr;
  void* arg = nullptr;
  // The pending operation may touch the waiting frame until it completes or calls Waiter::release(); an abort
  // destroys the frame only after that.
  bool holds_frame = false;
  // Register the wait even when the task is already aborted, so that the cancel and the hold above still run
  // (a wait that drains work which references the frame).
  bool even_if_aborted = false;
};

// Wake-ups collected while an object's lock is held and posted when this is destroyed. Declared before the lock
// guard, it posts after the lock is released, so that a woken task that destroys the object (the consumer that saw
// the last value, the last user of a mutex) never races with the waker still inside the object.
class Wakeups {
 public:
  Wakeups() = default;
  Wakeups(const Wakeups&) = delete;
  Wakeups& operator=(const Wakeups&) = delete;
  ~Wakeups();
  void add(std::shared_ptr<TaskState> state);

 private:
  std::shared_ptr<TaskState> first_;  // most calls wake one task
  std::vector<std::shared_ptr<TaskState>> more_;
};

// One registered suspension of one task. Copyable; completing it resumes the task at most once, and only while
// the task still waits for exactly this suspension.
class Waiter {
 public:
  Waiter() = default;
  Waiter(std::shared_ptr<TaskState> state, std::uint64_t gen) noexcept : state_(std::move(state)), gen_(gen) {}

  // The same suspension, seen as branch `index` of a wait over several sources: the completion that wakes the
  // task also writes `index` to `*winner` (which lives in the waiting frame), under the task's lock.
  Waiter for_branch(int* winner, int index) const noexcept {
    Waiter branch = *this;
    branch.winner_ = winner;
    branch.branch_ = index;
    return branch;
  }

  // Runs `deliver` (which writes the result into the waiting frame) under the task's lock and schedules the
  // task, or returns false without running it when the task no longer waits for this suspension. `deliver` must be
  // short and take no lock. Lock order: an object's own lock, then the task's; never the other way round. With
  // `wakeups` the resumption is posted when that object is destroyed instead of at once.
  template <class Deliver>
  bool complete(Deliver&& deliver, Wakeups* wakeups = nullptr) const;
  bool complete(Wakeups* wakeups = nullptr) const {
    return complete([] {}, wakeups);
  }
  // For holds_frame waits: the operation no longer touches the frame.
  void release() const;
  // This suspension has been completed already (by any of its branches): starting more of them is pointless.
  bool settled() const;
  // The task still waits for this suspension (not woken, not torn down): a hand-over to it can succeed.
  bool waiting() const;

  bool same_as(const Waiter& other) const noexcept { return state_ == other.state_ && gen_ == other.gen_; }
  explicit operator bool() const noexcept { return state_ != nullptr; }

 private:
  std::shared_ptr<TaskState> state_;
  std::uint64_t gen_ = 0;
  int* winner_ = nullptr;
  int branch_ = -1;
};

class TaskState : public std::enable_shared_from_this<TaskState> {
 public:
  explicit TaskState(std::coroutine_handle<> root) noexcept;
  ~TaskState();
  TaskState(const TaskState&) = delete;
  TaskState& operator=(const TaskState&) = delete;

  // Suspension protocol, called by an awaitable's await_suspend on the task's own thread: arm, start the
  // operation, commit. arm() returns 0 when the task is aborted (the teardown is scheduled; start nothing).
  std::uint64_t arm(std::coroutine_handle<> at, const SuspendOptions& options);
  // The value for await_suspend to return: false when the operation already completed (resume at once).
  bool commit(std::uint64_t gen);
  // Undoes arm() when starting the operation threw.
  void disarm(std::uint64_t gen) noexcept;

  template <class Deliver>
  bool complete(std::uint64_t gen, Deliver& deliver, Wakeups* wakeups, int* winner = nullptr, int branch = -1) {
    std::unique_lock lock(mu_);
    if (gen != gen_ || woken_ || (phase_ != Phase::arming && phase_ != Phase::suspended)) return false;
    deliver();
    if (winner != nullptr) *winner = branch;
    woken_ = true;
    held_ = false;
    if (phase_ == Phase::arming) return true;  // commit() resumes it in place
    phase_ = Phase::scheduled;
    lock.unlock();
    if (wakeups != nullptr) {
      wakeups->add(shared_from_this());
    } else {
      post_run();
    }
    return true;
  }
  void release(std::uint64_t gen);
  bool settled(std::uint64_t gen) const {
    std::lock_guard lock(mu_);
    return gen != gen_ || woken_;
  }
  bool waiting(std::uint64_t gen) const {
    std::lock_guard lock(mu_);
    return gen == gen_ && !woken_ && (phase_ == Phase::arming || phase_ == Phase::suspended);
  }

  bool abort_requested() const noexcept { return abort_requested_.load(std::memory_order_acquire); }
  void abort();
  bool finished() const;
  bool aborted() const;
  void wait() const;
  // Failure of the root coroutine (an exception that escaped it), marked as seen.
  std::exception_ptr failure();

  // Registers a waiter woken (and released) when the task has ended; false when it has ended already.
  bool add_joiner(const Waiter& waiter);
  void remove_joiner(const Waiter& waiter);

  // Runtime side.
  void start();
  void run();
  void root_finished(std::exception_ptr error) noexcept;

 private:
  enum class Phase : std::uint8_t { created, running, arming, suspended, scheduled, tearing_down, done };

  friend class Wakeups;
  void post_run();
  void teardown();
  void finish(bool aborted);
  void begin_teardown(std::unique_lock<std::mutex>& lock);
  void post_teardown_if_ready();

  mutable std::mutex mu_;
  mutable std::condition_variable ended_cv_;
  Phase phase_ = Phase::created;
  std::atomic<bool> abort_requested_{false};
  std::uint64_t gen_ = 0;
  bool woken_ = false;
  bool held_ = false;
  bool cancelling_ = false;
  bool teardown_posted_ = false;
  bool aborted_ = false;
  bool failure_seen_ = false;
  CancelFn cancel_ = nullptr;
  void* cancel_arg_ = nullptr;
  std::coroutine_handle<> root_;
  std::coroutine_handle<> resume_at_;
  std::exception_ptr failure_;
  std::vector<Waiter> joiners_;
};

template <class Deliver>
bool Waiter::complete(Deliver&& deliver, Wakeups* wakeups) const {
  return state_ != nullptr && state_->complete(gen_, deliver, wakeups, winner_, branch_);
}

inline bool Waiter::settled() const { return state_ == nullptr || state_->settled(gen_); }

inline bool Waiter::waiting() const { return state_ != nullptr && state_->waiting(gen_); }

inline void Waiter::release() const {
  if (state_ != nullptr) state_->release(gen_);
}

// The body of every await_suspend: arm, start the operation with its Waiter, commit.
template <class Start>
bool suspend(TaskState& state, std::coroutine_handle<> at, const SuspendOptions& options, Start&& start) {
  const std::uint64_t gen = state.arm(at, options);
  if (gen == 0) return true;
  try {
    start(Waiter(state.shared_from_this(), gen));
  } catch (...) {
    state.disarm(gen);
    throw;
  }
  return state.commit(gen);
}

template <class Promise, class Start>
bool suspend(std::coroutine_handle<Promise> at, const SuspendOptions& options, Start&& start) {
  return suspend(at.promise().task_state(), at, options, std::forward<Start>(start));
}

// Awaitables that a wait over several sources can race (see select.hpp) split their suspension in two:
// start_wait(Waiter) registers the wait (or completes it at once), stop_wait() withdraws it (a no-op when it is not
// registered). They hand a value over only inside Waiter::complete, so a branch that loses gives nothing up.
template <class A>
void stop_wait_of(void* self) {
  static_cast<A*>(self)->stop_wait();
}

template <class Promise, class A>
bool suspend_alone(std::coroutine_handle<Promise> at, A& awaitable) {
  return suspend(at, {.cancel = &stop_wait_of<A>, .arg = &awaitable},
                 [&awaitable](Waiter waiter) { awaitable.start_wait(std::move(waiter)); });
}

// Intrusive FIFO of waiting frames, guarded by the lock of the object that owns it.
struct WaitNode {
  WaitNode* prev = nullptr;
  WaitNode* next = nullptr;
  bool linked = false;
  Waiter waiter;
};

class WaitList {
 public:
  bool empty() const noexcept { return head_ == nullptr; }

  void push_back(WaitNode& node) noexcept {
    node.prev = tail_;
    node.next = nullptr;
    node.linked = true;
    if (tail_ != nullptr) {
      tail_->next = &node;
    } else {
      head_ = &node;
    }
    tail_ = &node;
  }

  WaitNode* front() const noexcept { return head_; }

  WaitNode* pop_front() noexcept {
    WaitNode* node = head_;
    if (node != nullptr) remove(*node);
    return node;
  }

  void remove(WaitNode& node) noexcept {
    if (!node.linked) return;
    if (node.prev != nullptr) {
      node.prev->next = node.next;
    } else {
      head_ = node.next;
    }
    if (node.next != nullptr) {
      node.next->prev = node.prev;
    } else {
      tail_ = node.prev;
    }
    node.prev = node.next = nullptr;
    node.linked = false;
  }

 private:
  WaitNode* head_ = nullptr;
  WaitNode* tail_ = nullptr;
};

}  // namespace dk::detail
