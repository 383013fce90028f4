/*
 * Runs a loopback HTTP/1.1 server on its own threads. An acceptor thread polls the listening
 * socket and an eventfd, and each accepted connection gets a thread that reads requests, records
 * them, and answers from a scripted route, a per-route switch or a 404. The public HttpServer
 * methods touch routes, switches, received requests and counters only under Impl::mu, and every
 * change a test can wait for is signalled on Impl::changed. stop() sets the stopping flag, shuts
 * down open sockets and wakes the acceptor through the eventfd, then joins all threads before
 * freeing the listener and TLS context.
 */
#include "fakes/http_server.hpp"
#include "fakes/peer_stream.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cerrno>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "fakes/test_ca.hpp"

namespace dk::fakes {
namespace {

// Cap on unread bytes buffered while looking for the end of a request head or a chunk-size line;
// past it the request is abandoned and the connection ends.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;

// Lowercases only ASCII A-Z, so header matching does not depend on the locale.
char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) noexcept {
  // The length check comes first, so std::equal never reads past the end of b.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// Linear scan that returns the first match, so repeated header names after the first are never
// seen; nullopt when the name is absent.
std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

// Strips spaces and tabs at both ends and also a trailing CR, leaving inner whitespace untouched.
std::string_view trim(std::string_view text) noexcept {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Reason phrase for the status line; any status not listed, 304 included, gets "Whatever".
std::string_view phrase_of(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Whatever";
  }
}

// Compresses in a single deflate call: the output buffer is sized with deflateBound so Z_FINISH
// can finish at once, then trimmed to total_out. In zlib's convention, window_bits 15 gives a zlib
// wrapper and 15 + 16 gives a gzip wrapper.
std::string zlib_compress(std::string_view data, int window_bits) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("fake server: deflateInit2 failed");
  }
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
  // zlib's next_in is non-const, hence the const_cast; deflate only reads the input.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int done = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  // zlib's state is freed before the result is checked, so a failed deflate still releases it.
  deflateEnd(&stream);
  if (done != Z_STREAM_END) throw std::runtime_error("fake server: deflate failed");
  return out;
}

// Bytes to send for a reply body; identity returns an unchanged copy, and deflate uses 15 window
// bits, i.e. a zlib-wrapped stream.
std::string encode(std::string_view body, BodyEncoding encoding) {
  switch (encoding) {
    case BodyEncoding::gzip: return gzip_compress(body);
    case BodyEncoding::deflate: return zlib_compress(body, 15);
    case BodyEncoding::zstd: return zstd_compress(body);
    case BodyEncoding::identity: break;
  }
  return std::string(body);
}

// The identity case yields an empty view, which serve_one never writes because it adds
// Content-Encoding only for other encodings.
std::string_view encoding_name(BodyEncoding encoding) {
  switch (encoding) {
    case BodyEncoding::gzip: return "gzip";
    case BodyEncoding::deflate: return "deflate";
    case BodyEncoding::zstd: return "zstd";
    case BodyEncoding::identity: break;
  }
  return {};
}


}  // namespace

std::optional<std::string> ReceivedRequest::header(std::string_view name) const { return find_header(headers, name); }

// Factory replies set exactly one header; Content-Length is added when the reply is sent, not
// here.
Reply Reply::text(int status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  reply.body = std::move(body);
  return reply;
}

Reply Reply::json(int status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "application/json"}};
  reply.body = std::move(body);
  return reply;
}

// Any status may be passed, e.g. 302 or 307; the short body keeps the reply non-empty.
Reply Reply::redirect(int status, std::string location) {
  Reply reply;
  reply.status = status;
  reply.headers = {{"Location", std::move(location)}};
  reply.body = "redirecting";
  return reply;
}

// Only the flag is set; serve_one checks it before anything else, so status, body, delay and
// trickle are ignored.
Reply Reply::dropped() {
  Reply reply;
  reply.close_without_reply = true;
  return reply;
}

// Retry-After carries whole seconds: seconds(2) gives "Retry-After: 2".
Reply Reply::too_many_requests(std::chrono::seconds retry_after) {
  Reply reply;
  reply.status = 429;
  reply.headers = {{"Retry-After", std::to_string(retry_after.count())}};
  reply.body = "slow down";
  return reply;
}

std::string gzip_compress(std::string_view data) { return zlib_compress(data, 15 + 16); }

// Level 3; the buffer is sized by ZSTD_compressBound so one call suffices, then it is trimmed to
// the compressed size.
std::string zstd_compress(std::string_view data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const std::size_t size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  if (ZSTD_isError(size) != 0) throw std::runtime_error("fake server: ZSTD_compress failed");
  out.resize(size);
  return out;
}

// A listening socket on a loopback address ("127.x.y.z" or "::1") at a free port.
static int listen_on(const std::string& address, std::uint16_t& port) {
  // The port fields stay zero from value-initialisation, so bind lets the kernel pick a free port,
  // which getsockname reads back.
  sockaddr_storage storage{};
  socklen_t length = 0;
  const bool v6 = address.find(':') != std::string::npos;
  auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
  const bool parsed = v6 ? ::inet_pton(AF_INET6, address.c_str(), &in6->sin6_addr) == 1
                         : ::inet_pton(AF_INET, address.c_str(), &in4->sin_addr) == 1;
  const bool loopback = v6 ? parsed && IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr) : parsed && (ntohl(in4->sin_addr.s_addr) >> 24) == 127;
  if (!loopback) throw std::runtime_error("fake server: not a loopback address: " + address);
  storage.ss_family = v6 ? AF_INET6 : AF_INET;
  length = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  const int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Any failing step closes the socket and throws. On success, getsockname overwrites storage with
  // the bound address, and the chosen port is read from it.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 256) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("fake server: cannot listen on " + address);
  }
  port = ntohs(v6 ? in6->sin6_port : in4->sin_port);
  return fd;
}

// The fields above mu are set by start before any thread runs and cleared by stop after all
// threads are joined; the fields from mu down are guarded by mu.
struct HttpServer::Impl {
  // Kept in a std::list so the reference each serving thread captures stays valid while later
  // connections are appended.
  struct Connection {
    // Assigned from 1 in accept order and copied into each ReceivedRequest.
    std::size_t serial = 0;
    int fd = -1;
    bool done = false;  // the fd is closed (under mu)
    std::thread thread;
  };

  // elapsed means the time limit passed; stopping covers both a stop signal and a poll failure.
  enum class Watch { elapsed, client_left, stopping };

  bool tls = false;
  int listen_fd = -1;
  // Written once by stop and never read, so it stays readable and wakes every poll that watches
  // it, not just the first.
  int stop_fd = -1;
  std::uint16_t port = 0;
  std::string host;  // as written in an address
  SSL_CTX* ssl_ctx = nullptr;
  std::thread acceptor;

  mutable std::mutex mu;
  mutable std::condition_variable changed;
  bool stopping = false;
  // Exact, case-sensitive match on method and query-free path.
  std::map<std::pair<std::string, std::string>, Handler> routes;
  struct Switches {
    // 0 means the failure switch is off.
    std::size_t fail_left = 0;
    Reply failure;
    // At 0, every further request gets 429, and those requests do not consume fail_left.
    std::optional<std::size_t> allowed_left;  // set: the rate limit is on
    std::chrono::seconds retry_after{1};
  };
  std::map<std::pair<std::string, std::string>, Switches> switches;
  std::vector<ReceivedRequest> received;
  std::list<Connection> connections;
  std::size_t accepted = 0;
  std::size_t dropped = 0;

  // Order matters: the TLS context must exist before the acceptor hands connections to serve, and
  // both fds must be valid before accept_loop polls them. If this throws, the constructor calls
  // stop, which copes with any of them still unset.
  void start(const Options& options) {
    tls = options.tls;
    if (tls) {
      TestCa& ca = options.ca != nullptr ? *options.ca : TestCa::instance();
      const CertFiles files = ca.server_cert(options.cert_names);
      ssl_ctx = SSL_CTX_new(TLS_server_method());
      if (ssl_ctx == nullptr || SSL_CTX_use_certificate_chain_file(ssl_ctx, files.cert_file.c_str()) != 1 ||
          SSL_CTX_use_PrivateKey_file(ssl_ctx, files.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
        throw std::runtime_error("fake server: cannot set up TLS");
      }
    }
    listen_fd = listen_on(options.bind_address, port);
    // IPv6 addresses get brackets here so that URLs can append ":port".
    host = options.bind_address.find(':') != std::string::npos ? "[" + options.bind_address + "]" : options.bind_address;
    stop_fd = ::eventfd(0, EFD_CLOEXEC);
    if (stop_fd < 0) throw std::runtime_error("fake server: eventfd failed");
    // The acceptor starts last, once everything it uses is ready.
    acceptor = std::thread([this] { accept_loop(); });
  }

  void stop() {
    {
      std::lock_guard lock(mu);
      // Makes stop idempotent, so the destructor does nothing after an explicit stop.
      if (stopping) return;
      stopping = true;
      for (Connection& connection : connections) {
        // shutdown rather than close, so the fd stays owned by its thread, which closes it in
        // finish; done skips fds already closed, whose numbers may have been reused.
        if (!connection.done) ::shutdown(connection.fd, SHUT_RDWR);  // wakes a blocked read or write
      }
    }
    if (stop_fd >= 0) {
      const std::uint64_t one = 1;
      // Wakes the acceptor and every watch() poll; the write result is ignored because only the
      // wakeup matters.
      [[maybe_unused]] const ssize_t ignored = ::write(stop_fd, &one, sizeof one);
    }
    // Once the acceptor is joined, the list can no longer grow, so the loop below can iterate
    // without mu.
    if (acceptor.joinable()) acceptor.join();
    // No new connection can appear now.
    for (Connection& connection : connections) {
      // Entries are kept after joining; their fds were already closed by finish.
      if (connection.thread.joinable()) connection.thread.join();
    }
    if (listen_fd >= 0) ::close(listen_fd);
    if (stop_fd >= 0) ::close(stop_fd);
    if (ssl_ctx != nullptr) SSL_CTX_free(ssl_ctx);
    listen_fd = stop_fd = -1;
    ssl_ctx = nullptr;
    // Wakes any waiter so it re-checks its predicate.
    changed.notify_all();
  }

  // Returns when the eventfd fires, on a poll error other than EINTR, or when stopping is seen
  // after an accept.
  void accept_loop() {
    block_sigpipe();
    for (;;) {
      pollfd watched[2] = {{listen_fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      if (::poll(watched, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // The stop signal is checked before accepting, so connections still in the backlog are never
      // served.
      if (watched[1].revents != 0) return;
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept, such as a client gone between poll and accept, is skipped.
      if (fd < 0) continue;
      std::lock_guard lock(mu);
      // Checked under mu because stop sets stopping under mu before shutting sockets; a socket
      // added after that would miss the shutdown and keep its thread blocked.
      if (stopping) {
        ::close(fd);
        return;
      }
      Connection& connection = connections.emplace_back();
      connection.serial = ++accepted;
      connection.fd = fd;
      // The thread gets a reference into the list, which stays valid because list nodes never
      // move.
      connection.thread = std::thread([this, &connection] { serve(connection); });
      changed.notify_all();
    }
  }

  // Closing under mu, together with done, keeps stop from shutting down an fd number after it was
  // closed and possibly reused.
  void finish(Connection& connection) {
    std::lock_guard lock(mu);
    ::close(connection.fd);
    connection.done = true;
  }

  // Notifies so wait_for_dropped sees the new count.
  void count_dropped() {
    std::lock_guard lock(mu);
    ++dropped;
    changed.notify_all();
  }

  // Waits for `limit` (forever when negative) while watching the connection for the client leaving.
  Watch watch(int fd, std::chrono::milliseconds limit) const {
    // The deadline is fixed once, so EINTR retries do not extend the total wait; with a negative
    // limit it is unused and poll blocks.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int timeout = -1;
      if (limit.count() >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // With a 250 ms limit and 40 ms left, poll gets 40; once the remainder rounds down to 0,
        // the result is elapsed.
        if (left.count() <= 0) return Watch::elapsed;
        timeout = static_cast<int>(left.count());
      }
      // Only POLLRDHUP is requested, so incoming data such as a pipelined request does not end the
      // wait; POLLHUP and POLLERR are reported regardless.
      pollfd watched[2] = {{fd, POLLRDHUP, 0}, {stop_fd, POLLIN, 0}};
      if (::poll(watched, 2, timeout) < 0) {
        if (errno == EINTR) continue;
        // A poll failure is treated as stopping, so the connection ends without being counted as
        // dropped.
        return Watch::stopping;
      }
      // Stopping is checked first, so if the client also left, the connection still is not counted
      // as dropped.
      if (watched[1].revents != 0) return Watch::stopping;
      if ((watched[0].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return Watch::client_left;
    }
  }

  // Per-connection thread body: an optional TLS handshake, then requests in a loop until serve_one
  // returns false. Any std::exception, such as std::stoul on a bad length, is logged and ends only
  // this connection; finish closes the fd on every path.
  void serve(Connection& connection) {
    block_sigpipe();
    SSL* ssl = nullptr;
    if (tls) {
      ssl = SSL_new(ssl_ctx);
      SSL_set_fd(ssl, connection.fd);
      // On handshake failure, the SSL object is freed and this thread's OpenSSL error queue is
      // cleared before the socket closes; no request is recorded.
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        ERR_clear_error();
        finish(connection);
        return;
      }
    }
    try {
      // The stream owns ssl and frees it when the try block ends, before finish closes the fd.
      PeerStream stream(connection.fd, ssl);
      // Holds bytes read past one request, so a pipelined next request is not lost.
      std::string pending;
      while (serve_one(connection, stream, pending)) {
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "fake server: connection %zu ended: %s\n", connection.serial, e.what());
    }
    finish(connection);
  }

  // Reads one request and answers it; false when the connection is to end.
  bool serve_one(Connection& connection, PeerStream& stream, std::string& pending) {
    std::optional<ReceivedRequest> request = read_request(stream, pending);
    if (!request) return false;
    request->connection = connection.serial;
    Handler handler;
    std::optional<Reply> switched;
    {
      std::lock_guard lock(mu);
      // Recorded before a reply is chosen, so even dropped or hung requests appear in requests()
      // and wake wait_for_requests.
      received.push_back(*request);
      if (const auto found = routes.find({request->method, request->path}); found != routes.end()) {
        // The handler is copied so it runs outside the lock, where it may call methods that take
        // mu, and a concurrent on() cannot affect this request.
        handler = found->second;
      }
      if (auto state = switches.find({request->method, request->path}); state != switches.end()) {
        Switches& s = state->second;
        // The rate limit is checked first. With too_many_after 2 and fail_next 1, the first
        // request gets the failure (allowed 2 to 1, fail 1 to 0), the second gets the scripted
        // reply (1 to 0), and the third and later get 429.
        if (s.allowed_left && *s.allowed_left == 0) {
          switched = Reply::too_many_requests(s.retry_after);
        } else {
          if (s.allowed_left) --*s.allowed_left;
          if (s.fail_left > 0) {
            --s.fail_left;
            switched = s.failure;
          }
        }
      }
      changed.notify_all();
    }
    // Precedence: a switched reply, then the route's handler, then a 404 naming the method and
    // path.
    const Reply reply = switched  ? *switched
                        : handler ? handler(*request)
                                  : Reply::text(404, fmt::format("no scripted reply for {} {}", request->method,
                                                                 request->path));
    // Ends the connection without writing anything; this is not counted in dropped_connections.
    if (reply.close_without_reply) return false;
    if (reply.hang || reply.delay.count() > 0) {
      // hang passes -1, so the wait lasts until the client leaves or the server stops.
      const Watch waited = watch(connection.fd, reply.hang ? std::chrono::milliseconds(-1) : reply.delay);
      if (waited == Watch::client_left) count_dropped();
      // Both stopping and client_left end the connection without a reply; only client_left is
      // counted as dropped.
      if (waited != Watch::elapsed) return false;
    }

    // The body is encoded before the head is built, so Content-Length states the compressed size.
    const std::string body = encode(reply.body, reply.encoding);
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, phrase_of(reply.status));
    for (const auto& [name, value] : reply.headers) head += fmt::format("{}: {}\r\n", name, value);
    // Scripted headers win, matched case-insensitively; this lets a test send its own
    // Content-Encoding or Content-Length.
    if (reply.encoding != BodyEncoding::identity && !find_header(reply.headers, "Content-Encoding")) {
      head += fmt::format("Content-Encoding: {}\r\n", encoding_name(reply.encoding));
    }
    if (!find_header(reply.headers, "Content-Length")) head += fmt::format("Content-Length: {}\r\n", body.size());
    // When the client asks to close, the header is echoed and false is returned after writing, so
    // serve closes the connection.
    const bool closing = iequals(request->header("Connection").value_or(""), "close");
    if (closing) head += "Connection: close\r\n";
    head += "\r\n";
    // HEAD, 204 and 304 replies get the head only, while Content-Length still states the encoded
    // body size.
    const bool with_body = request->method != "HEAD" && reply.status != 204 && reply.status != 304;

    if (reply.trickle_bytes == 0 || !with_body) {
      if (!stream.write(with_body ? head + body : head)) return false;
      return !closing;
    }
    if (!stream.write(head)) return false;
    // A 10-byte body with trickle_bytes 4 is written as 4, 4 and 2 bytes, with trickle_interval
    // waited before the second and third pieces.
    for (std::size_t offset = 0; offset < body.size(); offset += reply.trickle_bytes) {
      if (offset > 0) {
        const Watch waited = watch(connection.fd, reply.trickle_interval);
        if (waited == Watch::client_left) count_dropped();
        if (waited != Watch::elapsed) return false;
      }
      // substr clamps the last piece. A failed write mid-body counts as dropped; a failed head
      // write does not.
      if (!stream.write(std::string_view(body).substr(offset, reply.trickle_bytes))) {
        count_dropped();
        return false;
      }
    }
    return !closing;
  }

  // Reads one chunk of up to 16 KiB; false on end of stream or error, leaving pending unchanged.
  static bool read_more(PeerStream& stream, std::string& pending) {
    char chunk[16 * 1024];
    const std::size_t got = stream.read(chunk, sizeof chunk);
    if (got == 0) return false;
    pending.append(chunk, got);
    return true;
  }

  // Takes exactly `size` bytes from the stream (after what is pending).
  static bool take(PeerStream& stream, std::string& pending, std::size_t size, std::string& out) {
    while (pending.size() < size) {
      if (!read_more(stream, pending)) return false;
    }
    out.append(pending, 0, size);
    pending.erase(0, size);
    return true;
  }

  // Takes one CRLF-terminated line without its CRLF; fails once more than kMaxHeadBytes are
  // buffered without a CRLF.
  static bool take_line(PeerStream& stream, std::string& pending, std::string& line) {
    std::size_t end = 0;
    while ((end = pending.find("\r\n")) == std::string::npos) {
      if (pending.size() > kMaxHeadBytes || !read_more(stream, pending)) return false;
    }
    line.assign(pending, 0, end);
    pending.erase(0, end + 2);
    return true;
  }

  // Returns nullopt, which ends the connection, on end of stream before a full head, an oversized
  // head, a malformed request line, a failed 100 Continue write, or a truncated body.
  static std::optional<ReceivedRequest> read_request(PeerStream& stream, std::string& pending) {
    std::size_t head_end = 0;
    while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
      if (pending.size() > kMaxHeadBytes || !read_more(stream, pending)) return std::nullopt;
    }
    // The head is copied out because pending is erased up to the blank line next.
    const std::string head = pending.substr(0, head_end);
    pending.erase(0, head_end + 4);

    ReceivedRequest request;
    std::string_view lines(head);
    const std::size_t first_end = std::min(lines.find("\r\n"), lines.size());
    const std::string_view request_line = lines.substr(0, first_end);
    const std::size_t method_end = request_line.find(' ');
    // The method runs to the first space and the target lies between the first and last spaces:
    // "GET /a?b=1 HTTP/1.1" gives GET, /a?b=1 and path /a. With a single space, both finds are
    // equal and the line is rejected.
    const std::size_t target_end = request_line.rfind(' ');
    if (method_end == std::string_view::npos || target_end <= method_end) return std::nullopt;
    request.method = request_line.substr(0, method_end);
    request.target = request_line.substr(method_end + 1, target_end - method_end - 1);
    request.path = request.target.substr(0, request.target.find('?'));
    lines.remove_prefix(std::min(first_end + 2, lines.size()));
    while (!lines.empty()) {
      const std::size_t end = std::min(lines.find("\r\n"), lines.size());
      const std::string_view line = lines.substr(0, end);
      lines.remove_prefix(std::min(end + 2, lines.size()));
      const std::size_t colon = line.find(':');
      // Lines without a colon are skipped.
      if (colon == std::string_view::npos) continue;
      request.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }

    // Sent before the body is read, so a client that waits for it goes on to send the body.
    if (iequals(request.header("Expect").value_or(""), "100-continue")) {
      if (!stream.write("HTTP/1.1 100 Continue\r\n\r\n")) return std::nullopt;
    }
    // Chunked is checked before Content-Length, so a request carrying both is read as chunked.
    if (iequals(request.header("Transfer-Encoding").value_or(""), "chunked")) {
      for (;;) {
        std::string size_line;
        if (!take_line(stream, pending, size_line)) return std::nullopt;
        // Base-16 parsing stops at the first non-hex character, so "1a;x=y" gives 26. Text that
        // cannot be parsed throws, and serve catches it.
        const std::size_t size = std::stoul(size_line, nullptr, 16);
        if (size == 0) {
          std::string trailer;
          // Trailer lines are read and discarded up to the empty line.
          do {
            if (!take_line(stream, pending, trailer)) return std::nullopt;
          } while (!trailer.empty());
          break;
        }
        std::string crlf;
        // The chunk data goes into the body, then its trailing CRLF is consumed.
        if (!take(stream, pending, size, request.body) || !take(stream, pending, 2, crlf)) return std::nullopt;
      }
    } else if (const auto length = request.header("Content-Length")) {
      // Exactly Content-Length bytes are taken; anything after them stays in pending for the next
      // request.
      if (!take(stream, pending, std::stoul(*length), request.body)) return std::nullopt;
    }
    return request;
  }
};

HttpServer::HttpServer() : HttpServer(Options{}) {}

// If start throws, stop releases whatever was set up, joining the acceptor if it started, and the
// exception is rethrown.
HttpServer::HttpServer(Options options) : impl_(std::make_unique<Impl>()) {
  try {
    impl_->start(options);
  } catch (...) {
    impl_->stop();
    throw;
  }
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::stop() { impl_->stop(); }

void HttpServer::on(std::string method, std::string path, Reply reply) {
  // The reply is captured by value, and each request gets its own copy.
  on(std::move(method), std::move(path), Handler([reply = std::move(reply)](const ReceivedRequest&) { return reply; }));
}

void HttpServer::on(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void HttpServer::fail_next(std::string method, std::string path, std::size_t count, Reply failure) {
  std::lock_guard lock(impl_->mu);
  // operator[] creates default Switches on first use; only the failure fields change, so an
  // existing rate limit on the route is kept.
  Impl::Switches& s = impl_->switches[{std::move(method), std::move(path)}];
  s.fail_left = count;
  s.failure = std::move(failure);
}

void HttpServer::too_many_after(std::string method, std::string path, std::size_t allowed,
                                std::chrono::seconds retry_after) {
  std::lock_guard lock(impl_->mu);
  // Only the rate-limit fields change, so a pending fail_next count is kept.
  Impl::Switches& s = impl_->switches[{std::move(method), std::move(path)}];
  s.allowed_left = allowed;
  s.retry_after = retry_after;
}

// Read without the lock because start sets it before the acceptor exists.
std::uint16_t HttpServer::port() const noexcept { return impl_->port; }

std::string HttpServer::base_url() const {
  return fmt::format("{}://{}:{}", impl_->tls ? "https" : "http", impl_->host, impl_->port);
}

std::string HttpServer::url(std::string_view target) const { return base_url() + std::string(target); }

std::vector<ReceivedRequest> HttpServer::requests() const {
  std::lock_guard lock(impl_->mu);
  // Returns a copy taken under the lock, a snapshot unaffected by later requests.
  return impl_->received;
}

std::size_t HttpServer::request_count() const {
  std::lock_guard lock(impl_->mu);
  return impl_->received.size();
}

std::size_t HttpServer::connections_accepted() const {
  std::lock_guard lock(impl_->mu);
  return impl_->accepted;
}

std::size_t HttpServer::dropped_connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->dropped;
}

bool HttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  // Returns the predicate's final value, immediately true if it already holds.
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->received.size() >= count; });
}

bool HttpServer::wait_for_dropped(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->dropped >= count; });
}

}  // namespace dk::fakes
