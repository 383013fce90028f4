#pragma once
// A loopback WebSocket server for stream tests, plain or TLS (a leaf of the test CA): upgrades on the paths it is
// given, records every handshake and every frame the client sends, and plays a script per connection (messages,
// fragments, pings, a close, a drop, a refusal, silence). Successive connections take successive scripts. Blocking
// sockets and a thread per connection, independent of the runtime and of the client under test.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dk::fakes {

class TestCa;

enum class FrameKind { text, binary, ping, pong, close };

struct WsHandshakeSeen {
  std::size_t connection = 0;  // serial number of the connection (1, 2, ...)
  std::string path;
  std::string query;  // without the '?'
  std::vector<std::pair<std::string, std::string>> headers;
  // The first field of that name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

struct WsFrameSeen {
  std::size_t connection = 0;
  FrameKind kind = FrameKind::text;
  std::string payload;  // unmasked; for a close, the reason
  std::uint16_t close_code = 0;
  bool masked = false;
  std::chrono::steady_clock::time_point at{};  // when the whole frame had been read
};

// One step of a connection's script, played after the upgrade.
struct WsStep {
  enum class Op { send, send_fragmented, send_raw, wait_for, sleep, drop, reset, hang };
  Op op = Op::send;
  FrameKind kind = FrameKind::text;
  std::string payload;
  std::uint16_t close_code = 0;
  std::size_t pieces = 0;      // send_fragmented: number of frames
  bool ping_between = false;   // send_fragmented: a ping after the first fragment
  std::size_t count = 0;       // wait_for: frames of `kind` seen on this connection in all
  std::chrono::milliseconds time{0};

  static WsStep text(std::string payload);
  static WsStep binary(std::string payload);
  static WsStep ping(std::string payload);
  static WsStep pong(std::string payload);
  static WsStep close(std::uint16_t code, std::string reason);
  static WsStep fragmented(FrameKind kind, std::string payload, std::size_t pieces, bool ping_between = false);
  // Bytes as they are, e.g. a frame cut short.
  static WsStep raw(std::string bytes);
  // Reads the client's frames until this connection has seen `count` frames of `kind`.
  static WsStep wait_for(FrameKind kind, std::size_t count = 1);
  static WsStep sleep(std::chrono::milliseconds time);
  // Closes the TCP connection without a close frame.
  static WsStep drop();
  // Closes it with a reset (SO_LINGER 0): the client's next writes fail.
  static WsStep reset();
  // Says and reads nothing until the client leaves or the server stops.
  static WsStep hang();
};

struct WsScript {
  // Close the TCP connection at once after accepting it (before TLS or HTTP).
  bool drop_at_accept = false;
  // Read the upgrade request, then close without a reply.
  bool drop_after_request = false;
  // Accept the TCP connection (and TLS) and then never answer the upgrade.
  bool silent_before_upgrade = false;
  // Refuse the upgrade with this status and body.
  int refuse_status = 0;
  std::string refuse_body;
  // Answer with a wrong Sec-WebSocket-Accept.
  bool wrong_accept = false;
  std::vector<WsStep> steps;
  // When set: after the upgrade, read the client's frames up to its first text message and play the steps this
  // returns for it before `steps` (one server for several connections told apart by what they subscribe to).
  std::function<std::vector<WsStep>(const std::string& first_text)> route;
  // After the steps (unless they ended the connection): read frames, answer a close with a close and end.
  // With echo, every text and binary message is sent back.
  bool echo = false;
};

class WsServer {
 public:
  struct Options {
    bool tls = false;
    std::vector<std::string> cert_names = {"127.0.0.1", "localhost"};
    TestCa* ca = nullptr;  // TestCa::instance() when null
  };

  // Listens on 127.0.0.1 at a free port. Throws std::runtime_error when it cannot.
  WsServer();
  explicit WsServer(Options options);
  ~WsServer();
  WsServer(const WsServer&) = delete;
  WsServer& operator=(const WsServer&) = delete;

  // Only these paths upgrade (any other gets 404); every path when none is given.
  void accept_path(std::string path);
  // The script of the next connection that takes none yet; connections beyond the queue take the default.
  void push(WsScript script);
  void set_default(WsScript script);

  std::uint16_t port() const noexcept;
  // "ws://127.0.0.1:{port}{target}" or "wss://...".
  std::string url(std::string_view target = "/") const;

  std::vector<WsHandshakeSeen> handshakes() const;
  std::vector<WsFrameSeen> frames() const;
  std::vector<WsFrameSeen> frames_on(std::size_t connection) const;
  // When each text message of a script had been written to its socket, in the order written (latency benches).
  std::vector<std::chrono::steady_clock::time_point> texts_sent() const;
  std::size_t connections_accepted() const;
  // Connections whose thread has finished (closed by either side).
  std::size_t connections_ended() const;
  // Bytes the client has sent on `connection` that the script has not read yet (the socket's receive queue; raw TLS
  // records on a TLS connection); 0 once the connection has ended.
  std::size_t unread_bytes(std::size_t connection) const;

  bool wait_for_frames(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  bool wait_for_connections(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  bool wait_for_ended(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  // Closes the listener and every connection and joins their threads; idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dk::fakes
