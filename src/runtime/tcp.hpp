#pragma once
// Plain TCP streams and listeners for Tasks (loopback peers, gateways); the Asio objects stay inside tcp.cpp.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "runtime/suspend.hpp"
#include "runtime/task.hpp"

namespace dk {

namespace detail {
struct StreamCore;
struct ListenerCore;
}  // namespace detail

// A connected TCP stream. One reader and one writer may work at the same time (from different tasks); writes are
// queued whole. An aborted read loses no data (it is returned by the next read); an aborted write leaves the
// stream unusable for writing, since part of it may have been sent. Destroying or closing the stream while an
// operation is pending is safe: the operation fails with "the stream is closed". The Tasks returned by read_some,
// write_all and accept hold on to the connection itself, so they may outlive this object (not `data`/`buffer`).
class TcpStream {
 public:
  TcpStream() = default;
  TcpStream(TcpStream&&) noexcept;
  TcpStream& operator=(TcpStream&&) noexcept;
  ~TcpStream();

  // Connects within `timeout`, counted from the start of the call and covering the name look-up: `host` is an IP
  // address or a host name, whose addresses are tried in turn. The error says whether the name did not resolve,
  // the peer refused, the time ran out or what else failed. Abortable at any point.
  static Task<Result<TcpStream>> connect(std::string host, std::uint16_t port, std::chrono::nanoseconds timeout);

  // The awaitable behind read_some, for select() (e.g. a read raced against a deadline or a channel): bytes are
  // copied into the buffer only when this read wins; otherwise they stay for the next read.
  class Read : public detail::AwaitableBase {
   public:
    Read(std::shared_ptr<detail::StreamCore> core, std::span<char> out) noexcept;
    Read(Read&&) noexcept;
    Read& operator=(Read&&) = delete;
    ~Read();
    bool await_ready() const noexcept { return false; }
    template <class P>
    bool await_suspend(std::coroutine_handle<P> at) {
      return detail::suspend_alone(at, *this);
    }
    // As read_some: the byte count, 0 at the end of the stream, or the error text.
    Result<std::size_t> await_resume();
    void start_wait(detail::Waiter waiter);
    void stop_wait();

   private:
    std::shared_ptr<detail::StreamCore> core_;
    std::span<char> out_;
    detail::Waiter waiter_;
    std::size_t got_ = 0;
    std::string error_;  // empty: no error
  };

  // Reads what is there (at least one byte); 0 when the peer has closed its side. `buffer` must not be empty.
  // To bound a read in time, use with_timeout(limit, stream.read_some(buffer)) or
  // select(stream.read(buffer), deadline_in(limit)): a read that runs out of time loses no bytes.
  Task<Result<std::size_t>> read_some(std::span<char> buffer);
  // The same as an awaitable (co_await stream.read(buffer)); the stream must outlive it.
  Read read(std::span<char> buffer);
  Task<Result<void>> write_all(std::string_view data);
  void close();
  bool is_open() const noexcept { return core_ != nullptr; }

 private:
  friend class TcpListener;
  explicit TcpStream(std::shared_ptr<detail::StreamCore> core) noexcept;
  std::shared_ptr<detail::StreamCore> core_;
};

class TcpListener {
 public:
  TcpListener() = default;
  TcpListener(TcpListener&&) noexcept;
  TcpListener& operator=(TcpListener&&) noexcept;
  ~TcpListener();

  // Listens on `address` (e.g. "127.0.0.1"); port 0 picks a free port, see local_port().
  static Result<TcpListener> bind(std::string address, std::uint16_t port);

  std::uint16_t local_port() const noexcept;
  // One accept at a time per listener.
  Task<Result<TcpStream>> accept();
  void close();
  bool is_open() const noexcept { return core_ != nullptr; }

 private:
  explicit TcpListener(std::shared_ptr<detail::ListenerCore> core) noexcept;
  static Task<Result<TcpStream>> accept_into_stream(std::shared_ptr<detail::ListenerCore> core);
  std::shared_ptr<detail::ListenerCore> core_;
};

}  // namespace dk
