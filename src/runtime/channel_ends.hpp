#pragma once
// The two ends of a Channel<T> as owned values, for a channel shared between tasks that come and go: the channel
// closes when its last sender is dropped (the receiver then sees the end) and when its receiver is dropped (every
// later send fails, and values still buffered are dropped at once). With capacity 1 and one sender it is a one-shot
// reply whose closing tells the waiter that nobody will answer.
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "runtime/channel.hpp"

namespace dk {

inline constexpr std::size_t kUnboundedChannel = std::numeric_limits<std::size_t>::max();

namespace detail {

template <class T>
struct SenderCount {
  explicit SenderCount(std::shared_ptr<Channel<T>> ch) : channel(std::move(ch)) {}
  SenderCount(const SenderCount&) = delete;
  SenderCount& operator=(const SenderCount&) = delete;
  ~SenderCount() { channel->close(); }
  std::shared_ptr<Channel<T>> channel;
};

}  // namespace detail

// Copyable; copies count as one more sender each.
template <class T>
class ChannelSender {
 public:
  ChannelSender() = default;
  explicit operator bool() const noexcept { return count_ != nullptr; }

  // Without waiting: false (the value dropped) when the channel is closed or full.
  bool try_send(T value) const {
    if (!count_) return false;
    return count_->channel->try_send(std::move(value));
  }

 private:
  template <class U>
  friend struct ChannelEnds;
  explicit ChannelSender(std::shared_ptr<detail::SenderCount<T>> count) : count_(std::move(count)) {}
  std::shared_ptr<detail::SenderCount<T>> count_;
};

// Move-only; the one receiving side.
template <class T>
class ChannelReceiver {
 public:
  ChannelReceiver() = default;
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    if (this != &other) {
      shut();
      channel_ = std::move(other.channel_);
    }
    return *this;
  }
  ChannelReceiver(const ChannelReceiver&) = delete;
  ChannelReceiver& operator=(const ChannelReceiver&) = delete;
  ~ChannelReceiver() { shut(); }

  // co_await receiver.recv() -> std::optional<T>: nullopt once every sender is gone and the buffer is empty.
  typename Channel<T>::Recv recv() { return channel_->recv(); }
  std::optional<T> try_recv() { return channel_->try_recv(); }
  explicit operator bool() const noexcept { return channel_ != nullptr; }

 private:
  template <class U>
  friend struct ChannelEnds;
  explicit ChannelReceiver(std::shared_ptr<Channel<T>> channel) : channel_(std::move(channel)) {}
  void shut() noexcept {
    if (!channel_) return;
    channel_->close();
    while (channel_->try_recv()) {
    }
    channel_.reset();
  }
  std::shared_ptr<Channel<T>> channel_;
};

template <class T>
struct ChannelEnds {
  ChannelSender<T> sender;
  ChannelReceiver<T> receiver;

  static ChannelEnds make(std::size_t capacity) {
    auto channel = std::make_shared<Channel<T>>(capacity);
    return {ChannelSender<T>(std::make_shared<detail::SenderCount<T>>(channel)), ChannelReceiver<T>(channel)};
  }
};

}  // namespace dk
