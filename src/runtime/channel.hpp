#pragma once
// Channel<T>: a bounded, thread-safe FIFO between tasks (many senders, one or more receivers). Capacity 0 is a
// rendezvous: a send completes when a receiver takes the value. A receiver or sender aborted while waiting
// gives nothing up: the value goes to the next receiver, or stays with the sender. A channel must outlive the calls
// made on it; the task that received the last value (or the end) may destroy it at once.
#include <coroutine>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/suspend.hpp"

namespace dk {

template <class T>
class Channel {
  static_assert(std::is_nothrow_move_constructible_v<T>, "channel values move under the channel's lock");

  struct RecvNode : detail::WaitNode {
    std::optional<T>* slot = nullptr;
  };
  struct SendNode : detail::WaitNode {
    T* value = nullptr;
    bool* sent = nullptr;
  };

 public:
  class Send : public detail::AwaitableBase {
   public:
    Send(Channel& owner, T value) noexcept : owner_(&owner), value_(std::move(value)) {}
    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> at) {
      return detail::suspend(at, {.cancel = &Send::cancel, .arg = this},
                             [this](detail::Waiter waiter) { owner_->start_send(*this, std::move(waiter)); });
    }
    // False when the channel was closed before the value was taken (the value is dropped).
    bool await_resume() const noexcept { return sent_; }

   private:
    friend class Channel;
    static void cancel(void* self) {
      auto* send = static_cast<Send*>(self);
      send->owner_->unlink(send->owner_->senders_, send->node_);
    }
    Channel* owner_;
    T value_;
    bool sent_ = false;
    SendNode node_;
  };

  class Recv : public detail::AwaitableBase {
   public:
    explicit Recv(Channel& owner) noexcept : owner_(&owner) {}
    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> at) {
      return detail::suspend_alone(at, *this);
    }
    // nullopt once the channel is closed and drained.
    std::optional<T> await_resume() noexcept { return std::move(slot_); }

    // The two halves of the suspension, for select(): a value leaves the channel only for the branch that wins.
    void start_wait(detail::Waiter waiter) { owner_->start_recv(*this, std::move(waiter)); }
    void stop_wait() { owner_->unlink(owner_->receivers_, node_); }

   private:
    friend class Channel;
    Channel* owner_;
    std::optional<T> slot_;
    RecvNode node_;
  };

  explicit Channel(std::size_t capacity = 1) : capacity_(capacity) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // co_await ch.send(v) -> bool: waits while the channel is full.
  Send send(T value) noexcept { return Send(*this, std::move(value)); }
  // co_await ch.recv() -> std::optional<T>: waits while the channel is empty and open.
  Recv recv() noexcept { return Recv(*this); }

  // Without waiting: true when the value was handed to a receiver or buffered (it is moved from only then).
  bool try_send(T&& value) {
    detail::Wakeups wakeups;
    std::lock_guard lock(mu_);
    return !closed_ && offer_locked(value, wakeups);
  }
  bool try_send(const T& value) {
    T copy(value);
    return try_send(std::move(copy));
  }
  std::optional<T> try_recv() {
    detail::Wakeups wakeups;
    std::lock_guard lock(mu_);
    return take_locked(wakeups);
  }

  // Waiting senders get false, waiting receivers nullopt; buffered values can still be received.
  void close() {
    detail::Wakeups wakeups;
    std::lock_guard lock(mu_);
    closed_ = true;
    while (detail::WaitNode* node = receivers_.pop_front()) node->waiter.complete(&wakeups);
    while (detail::WaitNode* node = senders_.pop_front()) node->waiter.complete(&wakeups);
  }

  bool is_closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }
  std::size_t size() const {
    std::lock_guard lock(mu_);
    return buffer_.size();
  }
  std::size_t capacity() const noexcept { return capacity_; }

 private:
  // Hands the value to a waiting receiver, or buffers it; false (value untouched) when neither can take it.
  bool offer_locked(T& value, detail::Wakeups& wakeups) {
    while (auto* node = static_cast<RecvNode*>(receivers_.pop_front())) {
      if (node->waiter.complete([&] { node->slot->emplace(std::move(value)); }, &wakeups)) return true;
    }
    if (buffer_.size() < capacity_) {
      buffer_.push_back(std::move(value));
      return true;
    }
    return false;
  }

  // Moves the first waiting sender's value into the buffer after a value left it.
  void refill_locked(detail::Wakeups& wakeups) {
    while (auto* node = static_cast<SendNode*>(senders_.pop_front())) {
      if (node->waiter.complete(
              [&] {
                buffer_.push_back(std::move(*node->value));
                *node->sent = true;
              },
              &wakeups)) {
        return;
      }
    }
  }

  // The next value: from the buffer (refilled from the first waiting sender), or straight from a waiting sender.
  std::optional<T> take_locked(detail::Wakeups& wakeups) {
    std::optional<T> out;
    if (!buffer_.empty()) {
      out.emplace(std::move(buffer_.front()));
      buffer_.pop_front();
      refill_locked(wakeups);
      return out;
    }
    while (auto* node = static_cast<SendNode*>(senders_.pop_front())) {
      if (node->waiter.complete(
              [&] {
                out.emplace(std::move(*node->value));
                *node->sent = true;
              },
              &wakeups)) {
        break;
      }
    }
    return out;
  }

  void start_send(Send& send, detail::Waiter waiter) {
    detail::Wakeups wakeups;
    std::lock_guard lock(mu_);
    if (closed_) {
      waiter.complete();
      return;
    }
    if (offer_locked(send.value_, wakeups)) {
      waiter.complete([&] { send.sent_ = true; });
      return;
    }
    send.node_.waiter = std::move(waiter);
    send.node_.value = &send.value_;
    send.node_.sent = &send.sent_;
    senders_.push_back(send.node_);
  }

  // The value moves into the receiver's slot inside its completion, so a receiver that is no longer waiting (a
  // losing select branch, an aborted task) leaves it where it was.
  void start_recv(Recv& recv, detail::Waiter waiter) {
    detail::Wakeups wakeups;
    std::lock_guard lock(mu_);
    if (!buffer_.empty()) {
      if (waiter.complete([&] { recv.slot_.emplace(std::move(buffer_.front())); })) {
        buffer_.pop_front();
        refill_locked(wakeups);
      }
      return;
    }
    while (auto* node = static_cast<SendNode*>(senders_.front())) {
      if (!node->waiter.waiting()) {  // an aborted sender keeps its value
        senders_.remove(*node);
        continue;
      }
      if (!waiter.complete([&] { recv.slot_.emplace(std::move(*node->value)); })) return;
      senders_.remove(*node);
      // Should the sender be aborted in between, its value has gone to this receiver all the same.
      node->waiter.complete([&] { *node->sent = true; }, &wakeups);
      return;
    }
    if (closed_) {
      waiter.complete();
      return;
    }
    recv.node_.waiter = std::move(waiter);
    recv.node_.slot = &recv.slot_;
    receivers_.push_back(recv.node_);
  }

  void unlink(detail::WaitList& list, detail::WaitNode& node) {
    std::lock_guard lock(mu_);
    list.remove(node);
  }

  mutable std::mutex mu_;
  const std::size_t capacity_;
  std::deque<T> buffer_;
  bool closed_ = false;
  detail::WaitList receivers_;
  detail::WaitList senders_;
};

}  // namespace dk
