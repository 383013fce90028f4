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

  // Connects within `timeout`; the error says whether the peer refused, the time ran out or what else failed.
  static Task<Result<TcpStream>> connect(std::string host, std::uint16_t port, std::chrono::nanoseconds timeout);

  // Reads what is there (at least one byte); 0 when the peer has closed its side. `buffer` must not be empty.
  Task<Result<std::size_t>> read_some(std::span<char> buffer);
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
