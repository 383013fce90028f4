#pragma once
// The WebSocket client every live feed stands on: ws:// and wss:// (TLS verified against the system store plus an
// optional extra CA), whole messages in and out, control frames left to the caller: it never answers a ping or a
// close by itself. Failures are short fixed texts naming at most the host and port, never the path or query.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "net/ws_message.hpp"
#include "runtime/task.hpp"

namespace dk {

namespace detail {
struct WsCore;
}

struct WsOptions {
  // Extra fields of the upgrade request, in order.
  std::vector<std::pair<std::string, std::string>> headers;
  // For everything up to the accepted upgrade: name look-up, TCP, TLS and the HTTP exchange.
  std::chrono::milliseconds connect_timeout{10'000};
  // A message (all its fragments) longer than this ends the connection.
  std::size_t max_message_bytes = 16u << 20;
  // A PEM file of certificates trusted besides the system store (tests use their own CA).
  std::string extra_ca_file;
};

// What an operation on a connection this side has closed fails with.
inline constexpr const char* kWsClosedText = "the connection is closed";

// One connection. One receive at a time; sends may come from several tasks at once and go out whole, one after
// the other, each awaited until it has been written. Aborting a receive loses nothing (the message waits for the
// next receive); aborting a send either withdraws it before it started or lets it finish unseen, so the stream is
// never left with half a frame. close() or destruction while an operation waits fails it with kWsClosedText. The
// Tasks returned hold the connection themselves, so they may outlive this object.
class WsClient {
 public:
  WsClient() = default;
  WsClient(WsClient&&) noexcept;
  WsClient& operator=(WsClient&&) noexcept;
  ~WsClient();

  // The defaults come from plain overloads, not default arguments: GCC 12 frees a coroutine's defaulted class-type
  // argument wrongly when the call stands in a co_await expression.
  static Task<Result<WsClient>> connect(std::string url, WsOptions options);
  static Task<Result<WsClient>> connect(std::string url) { return connect(std::move(url), WsOptions{}); }

  Task<Result<void>> send_text(std::string text);
  Task<Result<void>> send_binary(std::string data);
  // Ping and pong payloads are at most 125 bytes, a close reason at most 123 (longer is a programmer fault).
  Task<Result<void>> send_ping(std::string payload);
  Task<Result<void>> send_ping() { return send_ping(std::string()); }
  Task<Result<void>> send_pong(std::string payload);
  // Starts or answers the close handshake; afterwards only receive() works.
  Task<Result<void>> send_close(std::uint16_t code, std::string reason);
  Task<Result<void>> send_close(std::uint16_t code = 1000) { return send_close(code, std::string()); }

  // The next message (text, binary, ping, pong or close), or nothing once the stream has ended cleanly: the peer
  // ended the connection after its close frame. A connection that ends any other way is lost (RFC 6455: an abnormal
  // closure) and fails with the text of what happened: a reset, the end of the connection without a close frame or
  // in the middle of one, a TLS stream cut short, a protocol fault, a message over the cap.
  Task<Result<std::optional<WsMessage>>> receive();

  // Drops the connection at once (no close frame).
  void close();
  bool is_open() const noexcept { return core_ != nullptr; }

 private:
  explicit WsClient(std::shared_ptr<detail::WsCore> core) noexcept;
  std::shared_ptr<detail::WsCore> core_;
};

// Connections alive in this process, including those being opened or still winding down (leak checks).
std::size_t ws_live_connections() noexcept;

}  // namespace dk
