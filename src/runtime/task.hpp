#pragma once
// Task<T>: the lazy, move-only coroutine every asynchronous function returns; co_await it from another Task or
// spawn it on the runtime (runtime.hpp). Awaiting a Task hands control to it and back through the pool thread's
// resume loop (see hand_over), so chains of awaits that complete at once never deepen the stack, whether or not
// the compiler turns symmetric transfer into tail calls (g++ does not at -O0 or under ASan).
#include <coroutine>
#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "runtime/suspend.hpp"

namespace dk {

template <class T = void>
class Task;

namespace detail {

template <class T>
struct IsTask : std::false_type {};
template <class T>
struct IsTask<Task<T>> : std::true_type {};

template <class A>
concept RuntimeAwaitable =
    std::is_base_of_v<AwaitableBase, std::remove_cvref_t<A>> || IsTask<std::remove_cvref_t<A>>::value;

class PromiseBase {
 public:
  std::suspend_always initial_suspend() const noexcept { return {}; }

  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> self) noexcept {
      self.promise().on_final();
    }
    void await_resume() const noexcept {}
  };
  FinalAwaiter final_suspend() const noexcept { return {}; }

  void unhandled_exception() noexcept { error_ = std::current_exception(); }

  // Only our awaitables know the suspension protocol; anything else would resume the frame behind its back.
  template <class A>
  A&& await_transform(A&& awaitable) noexcept {
    static_assert(RuntimeAwaitable<A>, "a Task may only co_await Tasks and the runtime's awaitables");
    return std::forward<A>(awaitable);
  }

  TaskState& task_state() const noexcept { return *state_; }
  void bind(TaskState* state, std::coroutine_handle<> continuation) noexcept {
    state_ = state;
    continuation_ = continuation;
  }

  void on_final() noexcept {
    if (continuation_) {
      hand_over(continuation_);
    } else {
      state_->root_finished(std::move(error_));
    }
  }

 protected:
  std::exception_ptr error_;

 private:
  TaskState* state_ = nullptr;
  std::coroutine_handle<> continuation_;
};

template <class T>
class TaskPromise : public PromiseBase {
 public:
  Task<T> get_return_object() noexcept;
  void return_value(T value) { value_.emplace(std::move(value)); }
  T take() {
    if (error_) std::rethrow_exception(error_);
    return std::move(*value_);
  }

 private:
  std::optional<T> value_;
};

template <>
class TaskPromise<void> : public PromiseBase {
 public:
  Task<void> get_return_object() noexcept;
  void return_void() const noexcept {}
  void take() const {
    if (error_) std::rethrow_exception(error_);
  }
};

struct TaskAccess;

}  // namespace detail

template <class T>
class [[nodiscard]] Task {
  static_assert(!std::is_reference_v<T>, "Task<T> returns values, not references");

 public:
  using promise_type = detail::TaskPromise<T>;

  Task() = default;
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  explicit operator bool() const noexcept { return static_cast<bool>(handle_); }

  struct Awaiter {
    std::coroutine_handle<promise_type> child;

    bool await_ready() const noexcept { return false; }
    template <class P>
    void await_suspend(std::coroutine_handle<P> parent) {
      if (!child || child.done()) throw std::logic_error("co_await on an empty or finished Task");
      detail::TaskState& state = parent.promise().task_state();
      if (state.abort_requested()) {
        state.arm(parent, {});  // schedules the teardown
        return;
      }
      child.promise().bind(&state, parent);
      detail::hand_over(child);
    }
    T await_resume() { return child.promise().take(); }
  };

  // The frame stays owned by this Task (it dies with the awaiting frame), so co_await the Task as an rvalue.
  Awaiter operator co_await() && noexcept { return Awaiter{handle_}; }

 private:
  friend promise_type;
  friend struct detail::TaskAccess;
  explicit Task(std::coroutine_handle<promise_type> handle) noexcept : handle_(handle) {}
  void reset() noexcept {
    if (handle_) std::exchange(handle_, {}).destroy();
  }

  std::coroutine_handle<promise_type> handle_;
};

namespace detail {

template <class T>
Task<T> TaskPromise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}

inline Task<void> TaskPromise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}

struct TaskAccess {
  template <class T>
  static std::coroutine_handle<TaskPromise<T>> release(Task<T>& task) noexcept {
    return std::exchange(task.handle_, {});
  }
};

}  // namespace detail
}  // namespace dk
