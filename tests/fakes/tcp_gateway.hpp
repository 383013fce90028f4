#pragma once
// A loopback plain-TCP gateway for peer tests of feeds that speak text lines first and binary records after
// (a greeting, a challenge, the client's answer, then a record stream). Each accepted connection plays the next
// script: lines and raw bytes to send (whole or in chunks), lines to read from the client and record (optionally
// answering them), pauses, a silent peer, an orderly close or a reset. Blocking sockets and one thread per
// connection, so it works without the runtime and cannot be slowed by the code under test.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dk::fakes {

struct GatewayStep {
  enum class Kind { send, read_line, pause, silence, close, drop, call };
  Kind kind = Kind::send;
  std::string bytes;                       // send
  std::size_t chunk = 0;                   // send: in pieces of this many bytes (0: one write)
  std::chrono::milliseconds between{0};    // send: the pause between pieces; pause: its length
  std::function<std::string(const std::string&)> answer;  // read_line: what to send back (may be empty)
  std::function<void()> action;                           // call
};

// A script for one connection, built step by step. When the steps run out the connection is closed in order.
class GatewayScript {
 public:
  // Sends `text` followed by '\n'.
  GatewayScript& line(std::string text);
  // Sends raw bytes, in pieces of `chunk` bytes `between` apart when chunk > 0.
  GatewayScript& bytes(std::string data, std::size_t chunk = 0, std::chrono::milliseconds between = {});
  // Reads one '\n'-terminated line from the client and records it (without the '\n'). If `answer` is given, what
  // it returns for the line is sent back. A client that leaves first ends the script.
  GatewayScript& read_line(std::function<std::string(const std::string&)> answer = {});
  GatewayScript& pause(std::chrono::milliseconds length);
  // Runs `action` on the connection's thread before the next step (e.g. waits until the client has shown that it
  // took what was sent, or moves a test clock); the script goes on when it returns.
  GatewayScript& call(std::function<void()> action);
  // Sends nothing more and keeps the connection open until the client leaves or the gateway stops; whatever the
  // client sends meanwhile is recorded.
  GatewayScript& silence();
  // Closes the connection in order (FIN), ending the script.
  GatewayScript& close();
  // Resets the connection (RST: the client reads an error, not an end of stream), ending the script.
  GatewayScript& drop();

  const std::vector<GatewayStep>& steps() const noexcept { return steps_; }

 private:
  std::vector<GatewayStep> steps_;
};

// What one connection saw, for assertions.
struct GatewayConnection {
  std::size_t serial = 0;          // 1, 2, ... in order of acceptance
  std::vector<std::string> lines;  // read_line steps, in order
  std::string received;            // every other byte the client sent (after the last line read, during silence)
  bool client_left = false;        // the client closed or reset its side before the script ended
  bool finished = false;           // the script is over and the connection closed
};

class TcpGateway {
 public:
  // Listens on 127.0.0.1 at a free port; connection n plays scripts[n - 1]; connections beyond the scripts are
  // closed at once. Throws std::runtime_error when it cannot listen.
  explicit TcpGateway(std::vector<GatewayScript> scripts);
  ~TcpGateway();
  TcpGateway(const TcpGateway&) = delete;
  TcpGateway& operator=(const TcpGateway&) = delete;

  std::uint16_t port() const noexcept;
  std::size_t connections_accepted() const;
  // A snapshot of every connection so far.
  std::vector<GatewayConnection> connections() const;
  // Waits until `count` connections have finished their scripts; false when the limit passed first.
  bool wait_for_finished(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  // Closes the listener and every connection and joins their threads; idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dk::fakes
