#pragma once
// The process-wide task pool: spawn a Task with a handle that can abort it, await or block on its end, run a
// Task to completion from a plain thread (block_on), post plain work.
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "runtime/task.hpp"

namespace dk {

namespace detail {
struct HandleAccess;
}

// A spawned task. Copies refer to the same task; dropping every handle detaches it (it keeps running).
class TaskHandle {
 public:
  TaskHandle() = default;

  // Ends the task at its next suspension point: a task waiting in one of the runtime's awaitables is torn down
  // at once (the wait is cancelled, its frames destroyed with their destructors run, nothing resumes it again);
  // a running task ends at its next co_await. Thread-safe, idempotent, fine after the end and from the task itself.
  void abort() const;
  // The task has ended (returned, failed or was aborted) and its frames are gone.
  bool finished() const;
  // The task ended by abort().
  bool aborted() const;
  // Completes when the task has ended; rethrows an exception that escaped the task.
  Task<void> join() const;
  // Blocks until the task has ended; rethrows an exception that escaped the task. Not on a pool thread.
  void wait() const;

  explicit operator bool() const noexcept { return state_ != nullptr; }

 private:
  friend class Runtime;
  friend struct detail::HandleAccess;
  explicit TaskHandle(std::shared_ptr<detail::TaskState> state) noexcept : state_(std::move(state)) {}
  std::shared_ptr<detail::TaskState> state_;
};

// Pool threads run every task and every I/O completion: code on them must not block (no blocking I/O or sleeps,
// no wait() or block_on, no lock held for long). Wait by co_await on the runtime's awaitables instead, and hand
// calls that block (D-Bus, slow disk, probes) to run_blocking (runtime/blocking.hpp).
class Runtime {
 public:
  // The pool, started on first use with max(2, min(8, hardware threads)) threads.
  static Runtime& instance();
  // Aborts every live task, waits for their teardown, then stops and joins the pool threads. Used at process
  // exit (and by tests); a later instance() starts the pool again. Not on a pool thread.
  static void shutdown();
  static bool on_pool_thread() noexcept;

  std::size_t thread_count() const noexcept;
  TaskHandle spawn(Task<void> task);
  void post(std::function<void()> work);

 private:
  Runtime() = default;
};

inline TaskHandle spawn(Task<void> task) { return Runtime::instance().spawn(std::move(task)); }
inline void post(std::function<void()> work) { Runtime::instance().post(std::move(work)); }

namespace detail {

struct HandleAccess {
  static const std::shared_ptr<TaskState>& state(const TaskHandle& handle) noexcept { return handle.state_; }
};

template <class T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
  bool ended() const noexcept { return value.has_value() || error != nullptr; }
};

template <>
struct Outcome<void> {
  bool done = false;
  std::exception_ptr error;
  bool ended() const noexcept { return done || error != nullptr; }
};

template <class T>
Task<void> run_into(Task<T> task, Outcome<T>& out) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      out.done = true;
    } else {
      out.value.emplace(co_await std::move(task));
    }
  } catch (...) {
    out.error = std::current_exception();
  }
}

class DeadlineTimer;

// Waits for a spawned task to end, optionally until a deadline. An owning wait aborts the target when the
// waiting task is aborted and keeps the waiting frame until the target has ended (the target may use it).
class JoinWait : public AwaitableBase {
 public:
  JoinWait(std::shared_ptr<TaskState> target, std::optional<std::chrono::steady_clock::time_point> deadline,
           bool owning) noexcept;
  JoinWait(JoinWait&&) noexcept = default;  // moved only before it is awaited
  JoinWait& operator=(JoinWait&&) = delete;
  ~JoinWait();

  bool await_ready() const noexcept { return false; }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> at) {
    return suspend_on(at.promise().task_state(), at);
  }
  // True when the target ended, false when the deadline came first.
  bool await_resume();

 private:
  bool suspend_on(TaskState& self, std::coroutine_handle<> at);
  static void cancel(void* self);

  std::shared_ptr<TaskState> target_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool owning_;
  bool timed_out_ = false;
  Waiter waiter_;
  std::shared_ptr<DeadlineTimer> timer_;
};

template <class T>
T take_outcome(Outcome<T>& out) {
  if (out.error) std::rethrow_exception(out.error);
  if constexpr (std::is_void_v<T>) {
    if (!out.done) throw std::runtime_error("the task was aborted before it finished");
  } else {
    if (!out.value) throw std::runtime_error("the task was aborted before it finished");
    return std::move(*out.value);
  }
}

void require_plain_thread(const char* what);

}  // namespace detail

// Runs the task on the pool and blocks the calling thread until it is done; returns its value or rethrows its
// exception. For main(), tools and tests; calling it on a pool thread is a programming error (std::logic_error).
template <class T>
T block_on(Task<T> task) {
  detail::require_plain_thread("block_on");
  detail::Outcome<T> out;
  TaskHandle handle = spawn(detail::run_into(std::move(task), out));
  handle.wait();
  return detail::take_outcome(out);
}

}  // namespace dk
