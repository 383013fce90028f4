#include "fakes/ws_server.hpp"
#include "fakes/peer_stream.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "fakes/test_ca.hpp"

namespace dk::fakes {
namespace {

// Upper bound on buffered upgrade-request bytes; read_request gives up once the buffer passes 64
// KiB without holding a blank line.
constexpr std::size_t kMaxHead = 64 * 1024;

// ASCII-only lowercasing that does not consult the C locale, so header lookups compare the same
// way everywhere.
char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Strips leading spaces and tabs and trailing spaces, tabs and carriage returns, so a header value
// read after the colon as "  v \r" becomes "v".
std::string_view trim(std::string_view text) noexcept {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Builds the Sec-WebSocket-Accept value as base64 of the SHA-1 of the client key followed by the
// fixed WebSocket GUID. SHA-1 gives 20 bytes, so the buffer holds 4*((20+2)/3)+1 = 29 characters
// (EVP_EncodeBlock also writes a terminating NUL) and is then cut to the 28 characters it reports.
std::string accept_key(std::string_view key) {
  const std::string input = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha1(), nullptr);
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  out.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, static_cast<int>(size))));
  return out;
}

// Maps a frame kind to its WebSocket opcode; the value after the switch is reached only for a
// value outside the enumerators.
std::uint8_t opcode_of(FrameKind kind) noexcept {
  switch (kind) {
    case FrameKind::text: return 0x1;
    case FrameKind::binary: return 0x2;
    case FrameKind::close: return 0x8;
    case FrameKind::ping: return 0x9;
    case FrameKind::pong: return 0xA;
  }
  return 0x2;
}

// One unmasked server frame.
std::string frame(std::uint8_t opcode, bool fin, std::string_view payload) {
  std::string out;
  // First byte: FIN in the top bit and the opcode in the low four bits. Continuation fragments
  // pass opcode 0 with fin false. The mask bit in the second byte is never set.
  out.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
  const std::size_t n = payload.size();
  // The shortest length form is chosen. Under 126 the length is stored inline; up to 65535 it
  // follows marker 126 in two big-endian bytes; larger lengths follow marker 127 in eight bytes. A
  // 300-byte final text frame starts 0x81, 126, 0x01, 0x2C.
  if (n < 126) {
    out.push_back(static_cast<char>(n));
  } else if (n <= 0xFFFF) {
    out.push_back(static_cast<char>(126));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xFF));
  } else {
    out.push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((std::uint64_t{n} >> shift) & 0xFF));
  }
  out.append(payload);
  return out;
}

// Builds a close frame's body: the code as two big-endian bytes, then the reason, so code 1000
// gives 0x03 0xE8. Code 0 yields an empty body and drops the reason with it.
std::string close_payload(std::uint16_t code, std::string_view reason) {
  std::string out;
  if (code == 0) return out;
  out.push_back(static_cast<char>(code >> 8));
  out.push_back(static_cast<char>(code & 0xFF));
  out.append(reason);
  return out;
}


}  // namespace

// Scans the fields in the order the request listed them, so when a header is repeated, the first
// occurrence wins.
std::optional<std::string> WsHandshakeSeen::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

// Each factory fills only the fields its Op reads; every other field keeps the member default from
// the header.
WsStep WsStep::text(std::string payload) { return {.op = Op::send, .kind = FrameKind::text, .payload = std::move(payload)}; }
WsStep WsStep::binary(std::string payload) {
  return {.op = Op::send, .kind = FrameKind::binary, .payload = std::move(payload)};
}
WsStep WsStep::ping(std::string payload) { return {.op = Op::send, .kind = FrameKind::ping, .payload = std::move(payload)}; }
WsStep WsStep::pong(std::string payload) { return {.op = Op::send, .kind = FrameKind::pong, .payload = std::move(payload)}; }
WsStep WsStep::close(std::uint16_t code, std::string reason) {
  return {.op = Op::send, .kind = FrameKind::close, .payload = std::move(reason), .close_code = code};
}
WsStep WsStep::fragmented(FrameKind kind, std::string payload, std::size_t pieces, bool ping_between) {
  return {.op = Op::send_fragmented, .kind = kind, .payload = std::move(payload), .pieces = pieces,
          .ping_between = ping_between};
}
WsStep WsStep::raw(std::string bytes) { return {.op = Op::send_raw, .payload = std::move(bytes)}; }
WsStep WsStep::wait_for(FrameKind kind, std::size_t count) { return {.op = Op::wait_for, .kind = kind, .count = count}; }
WsStep WsStep::sleep(std::chrono::milliseconds time) { return {.op = Op::sleep, .time = time}; }
WsStep WsStep::drop() { return {.op = Op::drop}; }
WsStep WsStep::reset() { return {.op = Op::reset}; }
WsStep WsStep::hang() { return {.op = Op::hang}; }

struct WsServer::Impl {
  // One accepted socket. Connections are kept in a std::list so the reference handed to each
  // thread stays valid while later connections are appended. done marks that finish() has closed
  // fd, after which the fd must not be touched.
  struct Connection {
    std::size_t serial = 0;
    int fd = -1;
    bool done = false;
    std::thread thread;
  };

  // What one connection reads: bytes carried over from the upgrade and the frame parse state.
  struct Reader {
    // Bytes read from the stream but not yet consumed: first whatever followed the upgrade head,
    // then partial or queued client frames.
    std::string buffer;
    bool ended = false;
  };

  bool tls = false;
  int listen_fd = -1;
  // eventfd written once by stop(). Its counter stays non-zero afterwards, so every later poll on
  // it reports it readable, which wakes both the acceptor and any pause().
  int stop_fd = -1;
  std::uint16_t port = 0;
  SSL_CTX* ssl_ctx = nullptr;
  std::thread acceptor;

  // Guards every field from here down. changed is notified after each recorded event so that
  // wait() re-checks its predicate.
  mutable std::mutex mu;
  mutable std::condition_variable changed;
  bool stopping = false;
  std::list<Connection> connections;
  // accepted both counts connections and supplies their serial numbers starting at 1; ended counts
  // the calls to finish().
  std::size_t accepted = 0;
  std::size_t ended = 0;
  std::vector<std::string> paths;
  // Scripts queued by push() are taken front first by successive connections; fallback is copied
  // for any connection beyond the queue.
  std::deque<WsScript> scripts;
  WsScript fallback;
  std::vector<WsHandshakeSeen> handshakes;
  std::vector<WsFrameSeen> frames;
  // The completion time of each text send made by any connection's script, in the order the writes
  // finished.
  std::vector<std::chrono::steady_clock::time_point> texts_sent;

  // With TLS, the leaf for options.cert_names is loaded as a chain file so the client also
  // receives the CA. Failing to create the context or to load either file throws before any socket
  // exists.
  explicit Impl(const Options& options) : tls(options.tls) {
    block_sigpipe();
    if (tls) {
      TestCa& ca = options.ca != nullptr ? *options.ca : TestCa::instance();
      const CertFiles files = ca.server_cert(options.cert_names);
      ssl_ctx = SSL_CTX_new(TLS_server_method());
      if (ssl_ctx == nullptr || SSL_CTX_use_certificate_chain_file(ssl_ctx, files.cert_file.c_str()) != 1 ||
          SSL_CTX_use_PrivateKey_file(ssl_ctx, files.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
        throw std::runtime_error("fake WebSocket server: cannot load the certificate");
      }
    }
    // Binding with a zeroed port lets the kernel choose a free one, which getsockname then reads
    // back into address.
    listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd, 512) != 0 || ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("fake WebSocket server: cannot listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    stop_fd = ::eventfd(0, EFD_CLOEXEC);
    // The acceptor starts last, once both listen_fd and stop_fd exist, because accept_loop polls
    // both of them.
    acceptor = std::thread([this] { accept_loop(); });
  }

  // stop() is idempotent through the stopping flag. The eventfd write and the shutdowns happen
  // under mu, so no connection can be added or finished between them. shutdown rather than close
  // unblocks a thread waiting in a read while leaving the fd for finish() to close. The joins run
  // after the lock is released, because connection threads take mu in finish() and read_frame().
  void stop() {
    {
      std::lock_guard lock(mu);
      if (stopping) return;
      stopping = true;
      const std::uint64_t one = 1;
      (void)!::write(stop_fd, &one, sizeof one);
      // Finished connections are skipped: their fd is already closed, and that number may now
      // belong to something else.
      for (Connection& connection : connections) {
        if (!connection.done) ::shutdown(connection.fd, SHUT_RDWR);
      }
    }
    if (acceptor.joinable()) acceptor.join();
    // The list is walked without the lock because the acceptor has been joined, so no more
    // connections can be appended.
    for (Connection& connection : connections) {
      if (connection.thread.joinable()) connection.thread.join();
    }
    if (listen_fd >= 0) ::close(listen_fd);
    if (stop_fd >= 0) ::close(stop_fd);
    if (ssl_ctx != nullptr) SSL_CTX_free(ssl_ctx);
    listen_fd = stop_fd = -1;
    ssl_ctx = nullptr;
  }

  void accept_loop() {
    block_sigpipe();
    for (;;) {
      pollfd watched[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      if (::poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // A stop signal ends the loop even when a connection is also pending on the listener.
      if (watched[1].revents != 0) return;
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept is ignored and the loop polls again.
      if (fd < 0) continue;
      // stopping is re-checked under the lock because stop() may have begun between poll and
      // accept; this socket would then miss the shutdown that stop() gives every live connection.
      std::lock_guard lock(mu);
      if (stopping) {
        ::close(fd);
        return;
      }
      Connection& connection = connections.emplace_back();
      connection.serial = ++accepted;
      connection.fd = fd;
      // The default is copied first and replaced by the queue's front when there is one. The
      // script is then moved into the thread's lambda, so it lives as long as serve() runs.
      WsScript script = fallback;
      if (!scripts.empty()) {
        script = std::move(scripts.front());
        scripts.pop_front();
      }
      connection.thread = std::thread([this, &connection, script = std::move(script)] { serve(connection, script); });
      changed.notify_all();
    }
  }

  // Called once at the end of each serve() path. With reset, SO_LINGER on with a zero timeout
  // makes close() send a TCP reset instead of an orderly shutdown. The close, done and ended all
  // change under mu, so stop() and unread_bytes() never see a closed fd marked as live.
  void finish(Connection& connection, bool reset = false) {
    std::lock_guard lock(mu);
    if (reset) {
      const linger hard{1, 0};
      ::setsockopt(connection.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    ::close(connection.fd);
    connection.done = true;
    ++ended;
    changed.notify_all();
  }

  // Waits `limit` (until the client leaves when negative); false when the server stops or the client left.
  bool pause(int fd, std::chrono::milliseconds limit) const {
    // A negative limit makes this deadline meaningless, but the deadline is only consulted when
    // limit is non-negative.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int timeout = -1;
      if (limit.count() >= 0) {
        // Rounded up: a wait of under a millisecond still waits.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Reaching the deadline with the client still connected is the only way this returns true.
        if (left.count() <= 0) return true;
        timeout = static_cast<int>(left.count());
      }
      // POLLRDHUP reports that the client shut its writing side; POLLHUP and POLLERR are reported
      // without being asked for. Data the client sends does not wake this poll, because POLLIN is
      // not requested.
      pollfd watched[2] = {{fd, POLLRDHUP, 0}, {stop_fd, POLLIN, 0}};
      if (::poll(watched, 2, timeout) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (watched[1].revents != 0) return false;
      if ((watched[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return false;
    }
  }

  // Appends one read of up to 16 KiB to the buffer. A zero-byte result is taken as the end of the
  // stream.
  bool fill(PeerStream& stream, Reader& reader) {
    char chunk[16384];
    const std::size_t got = stream.read(chunk, sizeof chunk);
    if (got == 0) {
      reader.ended = true;
      return false;
    }
    reader.buffer.append(chunk, got);
    return true;
  }

  // Reads one client frame and records it; nullopt at the end of the stream or on a malformed frame.
  std::optional<WsFrameSeen> read_frame(PeerStream& stream, Reader& reader, std::size_t serial) {
    // Parses from the front of the buffer and reads more only when the buffered bytes do not yet
    // hold a whole frame. As a result, frames that arrived together are returned one per call.
    for (;;) {
      const std::string& b = reader.buffer;
      if (b.size() >= 2) {
        const auto* h = reinterpret_cast<const unsigned char*>(b.data());
        // The mask bit decides whether four key bytes follow the length; it is also recorded so
        // that tests can check it.
        const bool masked = (h[1] & 0x80) != 0;
        std::uint64_t length = h[1] & 0x7F;
        std::size_t header = 2;
        bool complete_header = true;
        // Extended lengths: 126 means two big-endian length bytes follow, 127 means eight. Until
        // those bytes are buffered, complete_header stays false and the loop reads more.
        if (length == 126) {
          complete_header = b.size() >= 4;
          if (complete_header) length = (std::uint64_t{h[2]} << 8) | h[3];
          header = 4;
        } else if (length == 127) {
          complete_header = b.size() >= 10;
          if (complete_header) {
            length = 0;
            for (int i = 2; i < 10; ++i) length = (length << 8) | h[i];
          }
          header = 10;
        }
        // The frame needs header, key and payload bytes in the buffer; a masked 5-byte text, for
        // example, needs 2+4+5 = 11 bytes.
        if (complete_header && b.size() >= header + (masked ? 4 : 0) + length) {
          WsFrameSeen seen;
          seen.connection = serial;
          seen.masked = masked;
          const std::uint8_t opcode = h[0] & 0x0F;
          seen.kind = opcode == 0x1   ? FrameKind::text
                      : opcode == 0x2 ? FrameKind::binary
                      : opcode == 0x8 ? FrameKind::close
                      : opcode == 0x9 ? FrameKind::ping
                                      : FrameKind::pong;
          const char* key = b.data() + header;
          const char* data = key + (masked ? 4 : 0);
          std::string payload(data, static_cast<std::size_t>(length));
          if (masked) {
            // Unmasking XORs payload byte i with key byte i mod 4.
            for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ key[i % 4]);
          }
          // A close payload splits into the two-byte code and the reason. A close with fewer than
          // two bytes keeps code 0 and its payload unchanged.
          if (seen.kind == FrameKind::close && payload.size() >= 2) {
            seen.close_code = static_cast<std::uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                                         static_cast<unsigned char>(payload[1]));
            payload.erase(0, 2);
          }
          seen.payload = std::move(payload);
          // The timestamp is taken once the whole frame is in the buffer, before the lock is
          // acquired.
          seen.at = std::chrono::steady_clock::now();
          reader.buffer.erase(0, header + (masked ? 4 : 0) + static_cast<std::size_t>(length));
          // Recording under mu and notifying lets both wait_for_frames and the script's wait_for
          // step (through seen_on) see this frame.
          std::lock_guard lock(mu);
          frames.push_back(seen);
          changed.notify_all();
          return seen;
        }
      }
      if (!fill(stream, reader)) return std::nullopt;
    }
  }

  // Counts frames of one kind on one connection over its whole life, including frames read while
  // routing.
  std::size_t seen_on(std::size_t serial, FrameKind kind) const {
    std::lock_guard lock(mu);
    return static_cast<std::size_t>(std::count_if(frames.begin(), frames.end(), [&](const WsFrameSeen& f) {
      return f.connection == serial && f.kind == kind;
    }));
  }

  // Reads the upgrade request; false when the client left first.
  bool read_request(PeerStream& stream, Reader& reader, std::size_t serial, WsHandshakeSeen& seen) {
    std::size_t end;
    // Reads until the blank line that ends the head. If the head is still unterminated past
    // kMaxHead, or the stream ends, the client is treated as having left.
    while ((end = reader.buffer.find("\r\n\r\n")) == std::string::npos) {
      if (reader.buffer.size() > kMaxHead || !fill(stream, reader)) return false;
    }
    // The head keeps the CRLF of its last field so the field loop below finds a terminator on
    // every line. Bytes after the blank line stay in the buffer as the start of the frames.
    const std::string head = reader.buffer.substr(0, end + 2);
    reader.buffer.erase(0, end + 4);
    std::size_t line_end = head.find("\r\n");
    const std::string_view line = std::string_view(head).substr(0, line_end);
    // The request line splits at its first two spaces, so "GET /feed?s=ES HTTP/1.1" gives target
    // /feed?s=ES, path /feed and query s=ES.
    const std::size_t space1 = line.find(' ');
    const std::size_t space2 = line.find(' ', space1 + 1);
    if (space1 == std::string_view::npos || space2 == std::string_view::npos) return false;
    const std::string_view target = line.substr(space1 + 1, space2 - space1 - 1);
    const std::size_t question = target.find('?');
    seen.connection = serial;
    seen.path = std::string(target.substr(0, question));
    seen.query = question == std::string_view::npos ? std::string() : std::string(target.substr(question + 1));
    std::size_t at = line_end + 2;
    // Each field runs to the next CRLF. Lines without a colon are skipped; names keep their case
    // and values are trimmed.
    while (at < head.size()) {
      const std::size_t next = head.find("\r\n", at);
      const std::string_view field = std::string_view(head).substr(at, next - at);
      const std::size_t colon = field.find(':');
      if (colon != std::string_view::npos) {
        seen.headers.emplace_back(std::string(field.substr(0, colon)), std::string(trim(field.substr(colon + 1))));
      }
      at = next + 2;
    }
    std::lock_guard lock(mu);
    handshakes.push_back(seen);
    changed.notify_all();
    return true;
  }

  void serve(Connection& connection, const WsScript& script) {
    block_sigpipe();
    // drop_at_accept closes the socket before TLS or any byte is read.
    if (script.drop_at_accept) return finish(connection);
    SSL* ssl = nullptr;
    if (tls) {
      ssl = SSL_new(ssl_ctx);
      SSL_set_fd(ssl, connection.fd);
      // A failed TLS handshake ends the connection. OpenSSL's error queue is cleared so its
      // entries are not left for later OpenSSL calls on this thread.
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        ERR_clear_error();
        return finish(connection);
      }
    }
    bool reset = false;
    {
      PeerStream stream(connection.fd, ssl);
      reset = play(connection, stream, script);
    }
    finish(connection, reset);
  }

  // True when the connection is to end with a reset.
  bool play(Connection& connection, PeerStream& stream, const WsScript& script) {
    const int fd = connection.fd;
    Reader reader;
    // silent_before_upgrade waits, without reading the request, until the client leaves or the
    // server stops.
    if (script.silent_before_upgrade) {
      pause(fd, std::chrono::milliseconds(-1));
      return false;
    }
    WsHandshakeSeen request;
    if (!read_request(stream, reader, connection.serial, request)) return false;
    if (script.drop_after_request) return false;
    bool path_ok;
    {
      std::lock_guard lock(mu);
      // An empty accept list admits every path.
      path_ok = paths.empty() || std::find(paths.begin(), paths.end(), request.path) != paths.end();
    }
    // A path outside the list gets 404 with a fixed body, even when the script sets its own
    // refusal. In both cases the reason phrase is "Refused" and the connection ends after the
    // write.
    if (!path_ok || script.refuse_status != 0) {
      const int status = path_ok ? script.refuse_status : 404;
      const std::string body = path_ok ? script.refuse_body : "no WebSocket here";
      stream.write(fmt::format("HTTP/1.1 {} Refused\r\nContent-Type: text/plain\r\nContent-Length: {}\r\n"
                               "Connection: close\r\n\r\n{}",
                               status, body.size(), body));
      return false;
    }
    // A missing Sec-WebSocket-Key is hashed as an empty string. wrong_accept hashes a different
    // text so the client's accept check fails.
    const std::string key = request.header("Sec-WebSocket-Key").value_or("");
    const std::string accept = script.wrong_accept ? accept_key("not the key") : accept_key(key);
    if (!stream.write(fmt::format("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                  "Sec-WebSocket-Accept: {}\r\n\r\n",
                                  accept))) {
      return false;
    }
    bool close_sent = false;
    std::vector<WsStep> steps;
    // Routing reads frames until the first text frame; earlier frames are recorded and skipped.
    // The route's steps then run before the script's own steps.
    if (script.route) {
      for (;;) {
        const std::optional<WsFrameSeen> got = read_frame(stream, reader, connection.serial);
        if (!got) return false;
        if (got->kind == FrameKind::text) {
          steps = script.route(got->payload);
          break;
        }
      }
    }
    steps.insert(steps.end(), script.steps.begin(), script.steps.end());
    for (const WsStep& step : steps) {
      switch (step.op) {
        case WsStep::Op::send:
          if (step.kind == FrameKind::close) {
            // A scripted close is remembered so the final loop does not send a second close when
            // the client's reply arrives.
            close_sent = true;
            if (!stream.write(frame(0x8, true, close_payload(step.close_code, step.payload)))) return false;
          } else if (!stream.write(frame(opcode_of(step.kind), true, step.payload))) {
            return false;
          } else if (step.kind == FrameKind::text) {
            // The send time is taken after the write returns, so it marks when the whole text
            // frame had been handed to the stream.
            const auto now = std::chrono::steady_clock::now();
            std::lock_guard lock(mu);
            texts_sent.push_back(now);
          }
          break;
        case WsStep::Op::send_fragmented: {
          // Each fragment is ceil(size/pieces) bytes, so 10 bytes in 3 pieces gives 4, 4 and 2.
          // When pieces exceed the bytes, trailing fragments are empty: 2 bytes in 3 pieces gives
          // 1, 1 and 0. A pieces value of 0 is treated as 1. Only the first frame carries the
          // opcode and only the last sets FIN.
          const std::size_t pieces = std::max<std::size_t>(step.pieces, 1);
          const std::size_t size = (step.payload.size() + pieces - 1) / pieces;
          for (std::size_t i = 0; i < pieces; ++i) {
            const std::string_view part = std::string_view(step.payload).substr(std::min(i * size, step.payload.size()), size);
            if (!stream.write(frame(i == 0 ? opcode_of(step.kind) : 0x0, i + 1 == pieces, part))) return false;
            // The optional ping goes between the first and second fragments, a control frame
            // placed inside a fragmented message.
            if (i == 0 && step.ping_between && !stream.write(frame(0x9, true, "between"))) return false;
          }
          break;
        }
        case WsStep::Op::send_raw:
          if (!stream.write(step.payload)) return false;
          break;
        case WsStep::Op::wait_for:
          // The count includes frames already seen on this connection, so wait_for(text, 2) after
          // one text has been read needs only one more.
          while (seen_on(connection.serial, step.kind) < step.count) {
            if (!read_frame(stream, reader, connection.serial)) return false;
          }
          break;
        case WsStep::Op::sleep:
          if (!pause(fd, step.time)) return false;
          break;
        case WsStep::Op::drop:
          // drop ends the connection with an ordinary close and no close frame; reset asks serve()
          // for an abortive close.
          return false;
        case WsStep::Op::reset:
          return true;
        case WsStep::Op::hang:
          pause(fd, std::chrono::milliseconds(-1));
          return false;
      }
    }
    // A close handshake the script already completed ends the connection.
    if (close_sent && seen_on(connection.serial, FrameKind::close) > 0) return false;
    // Final phase: a client close is answered with the client's own code and reason, unless the
    // script already sent a close, and then the connection ends. With echo, text and binary frames
    // are sent back unmasked with the same kind.
    for (;;) {
      const std::optional<WsFrameSeen> got = read_frame(stream, reader, connection.serial);
      if (!got) return false;
      if (got->kind == FrameKind::close) {
        if (!close_sent) stream.write(frame(0x8, true, close_payload(got->close_code, got->payload)));
        return false;
      }
      if (script.echo && (got->kind == FrameKind::text || got->kind == FrameKind::binary)) {
        if (!stream.write(frame(opcode_of(got->kind), true, got->payload))) return false;
      }
    }
  }

  // Blocks for up to limit until pred, which reads Impl's state under mu, holds. It returns pred's
  // value, so false means the predicate still failed at the timeout.
  template <class Pred>
  bool wait(std::chrono::milliseconds limit, Pred pred) const {
    std::unique_lock lock(mu);
    return changed.wait_for(lock, limit, pred);
  }
};

WsServer::WsServer() : WsServer(Options{}) {}
WsServer::WsServer(Options options) : impl_(std::make_unique<Impl>(options)) {}
// The destructor calls stop(), so every thread is joined before Impl is freed even when a test
// never calls stop() itself.
WsServer::~WsServer() { stop(); }

void WsServer::stop() { impl_->stop(); }

// Paths and scripts may be added while connections run, because the connection threads take the
// same mutex before reading them.
void WsServer::accept_path(std::string path) {
  std::lock_guard lock(impl_->mu);
  impl_->paths.push_back(std::move(path));
}

void WsServer::push(WsScript script) {
  std::lock_guard lock(impl_->mu);
  impl_->scripts.push_back(std::move(script));
}

void WsServer::set_default(WsScript script) {
  std::lock_guard lock(impl_->mu);
  impl_->fallback = std::move(script);
}

std::uint16_t WsServer::port() const noexcept { return impl_->port; }

std::string WsServer::url(std::string_view target) const {
  return fmt::format("{}://127.0.0.1:{}{}", impl_->tls ? "wss" : "ws", impl_->port, target);
}

// The accessors return copies taken under mu, so a test can inspect them while connection threads
// keep appending.
std::vector<WsHandshakeSeen> WsServer::handshakes() const {
  std::lock_guard lock(impl_->mu);
  return impl_->handshakes;
}

std::vector<WsFrameSeen> WsServer::frames() const {
  std::lock_guard lock(impl_->mu);
  return impl_->frames;
}

std::vector<WsFrameSeen> WsServer::frames_on(std::size_t connection) const {
  std::lock_guard lock(impl_->mu);
  std::vector<WsFrameSeen> out;
  for (const WsFrameSeen& f : impl_->frames) {
    if (f.connection == connection) out.push_back(f);
  }
  return out;
}

std::vector<std::chrono::steady_clock::time_point> WsServer::texts_sent() const {
  std::lock_guard lock(impl_->mu);
  return impl_->texts_sent;
}

std::size_t WsServer::connections_accepted() const {
  std::lock_guard lock(impl_->mu);
  return impl_->accepted;
}

std::size_t WsServer::connections_ended() const {
  std::lock_guard lock(impl_->mu);
  return impl_->ended;
}

// FIONREAD on the raw socket counts bytes the kernel holds that have not been read yet; on TLS
// these are still encrypted records. A connection that has ended, or an unknown serial, reports 0.
std::size_t WsServer::unread_bytes(std::size_t connection) const {
  std::lock_guard lock(impl_->mu);
  for (const Impl::Connection& c : impl_->connections) {
    if (c.serial != connection || c.done) continue;
    int queued = 0;
    return ::ioctl(c.fd, FIONREAD, &queued) == 0 && queued > 0 ? static_cast<std::size_t>(queued) : 0;
  }
  return 0;
}

// These predicates compare totals summed over all connections.
bool WsServer::wait_for_frames(std::size_t count, std::chrono::milliseconds limit) const {
  return impl_->wait(limit, [&] { return impl_->frames.size() >= count; });
}

bool WsServer::wait_for_connections(std::size_t count, std::chrono::milliseconds limit) const {
  return impl_->wait(limit, [&] { return impl_->accepted >= count; });
}

bool WsServer::wait_for_ended(std::size_t count, std::chrono::milliseconds limit) const {
  return impl_->wait(limit, [&] { return impl_->ended >= count; });
}

}  // namespace dk::fakes
