#pragma once
// Awaited blocking work: `co_await run_blocking(fn)` runs fn on a small pool of its own threads (D-Bus calls to the
// credential store, probes, disk of unknown size, child-process waits), so that the runtime's threads never wait.
//
// Abort-safe: the work may use the awaiting frame's locals (it holds the frame); when the awaiting task is aborted
// the work still finishes on its thread, its result is dropped, and only then is the frame torn down.
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/suspend.hpp"

namespace dk {

namespace detail {

// Queues work for the blocking pool (started on first use; its threads are joined at process exit).
void post_blocking(std::function<void()> work);

template <class R>
struct BlockingSlot {
  std::optional<R> value;
  std::exception_ptr error;
};
template <>
struct BlockingSlot<void> {
  std::exception_ptr error;
};

template <class F, class R = std::invoke_result_t<F&>>
class BlockingWait : public AwaitableBase {
 public:
  explicit BlockingWait(F fn) : fn_(std::move(fn)) {}
  BlockingWait(BlockingWait&&) noexcept = default;  // moved only before it is awaited
  BlockingWait& operator=(BlockingWait&&) = delete;

  bool await_ready() const noexcept { return false; }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> at) {
    return suspend(at, {.holds_frame = true}, [this](Waiter waiter) {
      post_blocking([this, waiter = std::move(waiter)] {
        // The frame is held until complete() or release(), so `this` is alive here either way.
        BlockingSlot<R> slot;
        try {
          if constexpr (std::is_void_v<R>) {
            fn_();
          } else {
            slot.value.emplace(fn_());
          }
        } catch (...) {
          slot.error = std::current_exception();
        }
        if (!waiter.complete([&] { slot_ = std::move(slot); })) waiter.release();
      });
    });
  }
  R await_resume() {
    if (slot_.error) std::rethrow_exception(slot_.error);
    if constexpr (!std::is_void_v<R>) return std::move(*slot_.value);
  }

 private:
  F fn_;
  BlockingSlot<R> slot_;
};

}  // namespace detail

// Awaitable: the value fn() returns (or its exception), computed on the blocking pool.
template <class F>
auto run_blocking(F fn) {
  return detail::BlockingWait<std::decay_t<F>>(std::move(fn));
}

// The blocking pool's thread count (fixed; a few are enough for the slow calls the program makes).
std::size_t blocking_thread_count() noexcept;

}  // namespace dk
