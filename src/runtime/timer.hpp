#pragma once
// Timers on the steady clock and the time-out combinator that bounds any Task (connects, sign-in deadlines).
#include <chrono>
#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/runtime.hpp"
#include "runtime/ticker.hpp"

namespace dk {

Task<void> sleep_until(std::chrono::steady_clock::time_point deadline);
Task<void> sleep_for(std::chrono::nanoseconds duration);

// The same waits as awaitables rather than Tasks, for select(): co_await yields the deadline. A deadline that loses
// a race is withdrawn; awaiting the same object again is not supported (make a new one).
detail::TickWait deadline_at(std::chrono::steady_clock::time_point deadline);
detail::TickWait deadline_in(std::chrono::nanoseconds duration);

namespace detail {

// Runs `inner` as a task of its own (so that it can be torn down alone) until it ends or the deadline passes,
// then tears it down. The owning waits keep this frame, and whatever `inner` references further up, alive
// until the inner task has ended.
template <class T>
Task<void> run_until(std::chrono::steady_clock::time_point deadline, Task<T> inner, Outcome<T>& out) {
  const TaskHandle handle = spawn(run_into(std::move(inner), out));
  const bool in_time = co_await JoinWait(HandleAccess::state(handle), deadline, true);
  if (!in_time) {
    handle.abort();
    co_await JoinWait(HandleAccess::state(handle), std::nullopt, true);
  }
}

template <class A>
using AwaitResult = decltype(std::declval<A&&>().await_resume());

template <class A>
Task<AwaitResult<A>> as_task(A awaitable) {
  if constexpr (std::is_void_v<AwaitResult<A>>) {
    co_await std::move(awaitable);
  } else {
    co_return co_await std::move(awaitable);
  }
}

}  // namespace detail

// Runs `inner` with a time limit counted from when the returned Task starts: the value, or nullopt when the limit
// passed first, in which case the inner task has been torn down at its suspension point before this returns.
// An exception of `inner` propagates. Aborting the awaiting task tears the inner task down too.
template <class T>
Task<std::optional<T>> with_timeout(std::chrono::nanoseconds limit, Task<T> inner) {
  detail::Outcome<T> out;
  co_await detail::run_until(std::chrono::steady_clock::now() + limit, std::move(inner), out);
  if (out.error) std::rethrow_exception(out.error);
  if (!out.value) co_return std::nullopt;
  co_return std::move(*out.value);
}

// For a Task<void>: true when it finished in time.
inline Task<bool> with_timeout(std::chrono::nanoseconds limit, Task<void> inner) {
  detail::Outcome<void> out;
  co_await detail::run_until(std::chrono::steady_clock::now() + limit, std::move(inner), out);
  if (out.error) std::rethrow_exception(out.error);
  co_return out.done;
}

// Any other awaitable of the runtime (a channel recv, a notify, a lock): the same, with the awaitable's value.
template <class A>
  requires std::is_base_of_v<detail::AwaitableBase, A>
auto with_timeout(std::chrono::nanoseconds limit, A awaitable) {
  return with_timeout(limit, detail::as_task(std::move(awaitable)));
}

}  // namespace dk
