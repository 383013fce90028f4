#pragma once
// select(): one wait over several sources at once (channel receives, interval ticks, deadlines, notifies, socket
// reads), resumed by whichever is ready first; when several are ready the winner is picked at random, so a busy
// source cannot starve the others. Only the winning branch takes anything: the others are withdrawn and whatever
// they would have received stays in its source for the next wait.
#include <array>
#include <coroutine>
#include <cstddef>
#include <exception>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "runtime/suspend.hpp"

namespace dk {

// An awaitable select() can race: see suspend_alone in suspend.hpp for the protocol.
template <class A>
concept Selectable = std::is_base_of_v<detail::AwaitableBase, A> && requires(A& a, detail::Waiter w) {
  a.start_wait(std::move(w));
  a.stop_wait();
  a.await_resume();
};

namespace detail {

// A number from the thread's own generator, for the order in which the branches are started.
std::size_t random_below(std::size_t bound) noexcept;

template <class T>
using BranchValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class A>
using SelectValue = BranchValue<decltype(std::declval<A&>().await_resume())>;

}  // namespace detail

// The outcome of select(a, b, ...): index() is the winning branch, the alternative at that index its value
// (std::monostate for branches without one).
template <Selectable... A>
using Selected = std::variant<detail::SelectValue<A>...>;

template <Selectable... A>
class Select : public detail::AwaitableBase {
  static constexpr std::size_t kCount = sizeof...(A);
  static_assert(kCount > 0, "select needs at least one source");

 public:
  explicit Select(A... branches) : branches_(std::move(branches)...) {}
  Select(Select&&) noexcept = default;  // moved only before it is awaited
  Select& operator=(Select&&) = delete;

  bool await_ready() const noexcept { return false; }

  template <class P>
  bool await_suspend(std::coroutine_handle<P> at) {
    return detail::suspend(at, {.cancel = &Select::cancel, .arg = this},
                           [this](detail::Waiter waiter) { start_all(waiter); });
  }

  Selected<A...> await_resume() {
    stop_losers();
    if (winner_ < 0 || static_cast<std::size_t>(winner_) >= kCount) {
      throw std::logic_error("select resumed without a winning branch");
    }
    return take<0>();
  }

 private:
  // Starts the branches in a random order (a ready branch started first wins), stopping as soon as one has
  // completed: the branches after it never register.
  void start_all(const detail::Waiter& waiter) {
    std::array<std::size_t, kCount> order;
    for (std::size_t i = 0; i < kCount; ++i) order[i] = i;
    for (std::size_t i = kCount; i > 1; --i) std::swap(order[i - 1], order[detail::random_below(i)]);
    try {
      for (const std::size_t index : order) {
        if (waiter.settled()) break;
        started_[index] = true;
        visit(index, [&](auto& branch) { branch.start_wait(waiter.for_branch(&winner_, static_cast<int>(index))); });
      }
    } catch (...) {
      stop_losers();
      throw;
    }
  }

  void stop_losers() noexcept {
    for (std::size_t i = 0; i < kCount; ++i) {
      if (started_[i] && static_cast<int>(i) != winner_) {
        started_[i] = false;
        visit(i, [](auto& branch) { branch.stop_wait(); });
      }
    }
  }

  static void cancel(void* self) {
    auto* select = static_cast<Select*>(self);
    select->winner_ = -1;  // the task is being torn down: withdraw every branch
    select->stop_losers();
  }

  template <class F, std::size_t I = 0>
  void visit(std::size_t index, F&& f) {
    if constexpr (I < kCount) {
      if (index == I) {
        f(std::get<I>(branches_));
      } else {
        visit<F, I + 1>(index, std::forward<F>(f));
      }
    }
  }

  template <std::size_t I>
  Selected<A...> take() {
    if constexpr (I + 1 < kCount) {
      if (static_cast<std::size_t>(winner_) != I) return take<I + 1>();
    }
    auto& branch = std::get<I>(branches_);
    if constexpr (std::is_void_v<decltype(branch.await_resume())>) {
      branch.await_resume();
      return Selected<A...>(std::in_place_index<I>);
    } else {
      return Selected<A...>(std::in_place_index<I>, branch.await_resume());
    }
  }

  std::tuple<A...> branches_;
  std::array<bool, kCount> started_{};
  int winner_ = -1;
};

// co_await select(ch.recv(), interval.tick(), stream.read(buffer), deadline_in(5s)) -> Selected<...>.
// Abortable: an abort withdraws every branch and takes nothing.
template <class... A>
  requires(Selectable<std::remove_cvref_t<A>> && ...)
Select<std::remove_cvref_t<A>...> select(A&&... branches) {
  return Select<std::remove_cvref_t<A>...>(std::forward<A>(branches)...);
}

}  // namespace dk
