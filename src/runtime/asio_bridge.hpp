#pragma once
// Lets the .cpp files of runtime/ and net/ await any Boost.Asio operation from a Task, with abort. Includes Asio:
// never include it from a header.
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "runtime/task.hpp"

namespace dk {

namespace asio = boost::asio;
using Strand = asio::strand<asio::io_context::executor_type>;

// The pool's io_context (starts the pool).
asio::io_context& io_context();
inline Strand make_strand() { return asio::make_strand(io_context()); }

namespace detail {

template <class Signature>
struct AsioResult;
template <class... Args>
struct AsioResult<void(Args...)> {
  using type = std::tuple<std::decay_t<Args>...>;
};

// Shared by the completion handler and a pending cancel; touched only on the strand.
struct AsioOpCore {
  explicit AsioOpCore(Waiter w) noexcept : waiter(std::move(w)) {}
  Waiter waiter;
  bool done = false;
  asio::cancellation_signal signal;  // the handler's cancellation slot: stops composed operations between steps
};

struct NoCancel {
  void operator()() const noexcept {}
};

template <class Init, class Cancel, class Result>
class AsioOp : public AwaitableBase {
 public:
  AsioOp(Strand strand, Init init, Cancel cancel)
      : strand_(std::move(strand)), init_(std::move(init)), cancel_(std::move(cancel)) {}

  bool await_ready() const noexcept { return false; }

  template <class P>
  bool await_suspend(std::coroutine_handle<P> at) {
    return detail::suspend(at, {&AsioOp::cancel, this, true}, [this](Waiter waiter) {
      core_ = std::make_shared<AsioOpCore>(std::move(waiter));
      asio::dispatch(strand_, [this, core = core_]() mutable { init_(Handler(std::move(core), this)); });
    });
  }

  Result await_resume() { return std::move(*result_); }

 private:
  // The completion handler: runs on the strand, delivers the arguments into the frame if the task still waits,
  // then lets an abort destroy the frame. A handler dropped without a call also lets it go.
  class Handler {
   public:
    using executor_type = Strand;
    using cancellation_slot_type = asio::cancellation_slot;

    Handler(std::shared_ptr<AsioOpCore> core, AsioOp* op) noexcept
        : core_(std::move(core)), op_(op), strand_(op->strand_), slot_(core_->signal.slot()) {}
    Handler(Handler&&) noexcept = default;
    Handler& operator=(Handler&&) noexcept = default;
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;
    ~Handler() {
      if (core_) finish();
    }

    executor_type get_executor() const noexcept { return strand_; }
    cancellation_slot_type get_cancellation_slot() const noexcept { return slot_; }

    template <class... Args>
    void operator()(Args&&... args) {
      AsioOp* op = op_;
      core_->waiter.complete([&] { op->result_.emplace(std::forward<Args>(args)...); });
      finish();
    }

   private:
    void finish() {
      core_->done = true;
      const Waiter waiter = core_->waiter;
      core_.reset();
      waiter.release();
    }

    std::shared_ptr<AsioOpCore> core_;
    AsioOp* op_;
    Strand strand_;
    cancellation_slot_type slot_;
  };

  static void cancel(void* self) {
    auto* op = static_cast<AsioOp*>(self);
    asio::post(op->strand_, [op, core = op->core_] {
      if (core->done) return;
      core->signal.emit(asio::cancellation_type::terminal);
      op->cancel_();
    });
  }

  Strand strand_;
  Init init_;
  Cancel cancel_;
  std::shared_ptr<AsioOpCore> core_;
  std::optional<Result> result_;
};

}  // namespace detail

// Awaits one Asio operation started by `init(handler)` and yields its completion arguments as a tuple:
//   auto [ec, n] = co_await await_asio<void(boost::system::error_code, std::size_t)>(strand,
//       [&](auto handler) { asio::async_write(socket, asio::buffer(data), std::move(handler)); });
// `init` runs on `strand`, the strand that owns the I/O object. When the awaiting task is aborted while the operation
// is pending, the handler's cancellation slot is signalled (terminal) on the strand, which stops socket, timer and
// acceptor operations and composed operations between their steps; `cancel`, if given, runs right after on the strand
// for objects without per-operation cancellation (e.g. `resolver.cancel()`). Until the handler has run the frame stays
// alive, so `init` and `cancel` may use the frame's variables and buffers by reference. The operation must end
// promptly once cancelled: the aborted task's teardown waits for it.
template <class Signature, class Init, class Cancel = detail::NoCancel>
auto await_asio(Strand strand, Init init, Cancel cancel = {}) {
  return detail::AsioOp<Init, Cancel, typename detail::AsioResult<Signature>::type>(std::move(strand), std::move(init),
                                                                                   std::move(cancel));
}

}  // namespace dk
