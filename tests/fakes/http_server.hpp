#pragma once
// A loopback HTTP/1.1 server for peer tests, plain or TLS (a leaf of the test CA): scripted replies per method and
// path, every request recorded for assertions, an ephemeral port, a clean stop. Blocking sockets and one thread
// per connection, so it works without the runtime and cannot be slowed by the code under test.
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

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ReceivedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // the target without its query
  HeaderList headers;
  std::string body;
  std::size_t connection = 0;  // the serial number of the connection it came on (1, 2, ...)

  // The first field of that name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

enum class BodyEncoding { identity, gzip, deflate, zstd };

struct Reply {
  int status = 200;
  HeaderList headers;
  std::string body;
  // The body is compressed before it is sent, with the matching Content-Encoding.
  BodyEncoding encoding = BodyEncoding::identity;
  // Wait before answering; the connection is watched meanwhile, so a client that leaves is noticed.
  std::chrono::milliseconds delay{0};
  // Never answer: wait until the client leaves or the server stops.
  bool hang = false;
  // Read the request, then close the connection without a word.
  bool close_without_reply = false;
  // Send the body in pieces of this many bytes with the interval between them (0: in one piece).
  std::size_t trickle_bytes = 0;
  std::chrono::milliseconds trickle_interval{0};

  static Reply text(int status, std::string body);
  static Reply json(int status, std::string body);
  static Reply redirect(int status, std::string location);
  // Reads the request and closes the connection without answering (a dropped connection).
  static Reply dropped();
  // 429 Too Many Requests with "Retry-After: {seconds}".
  static Reply too_many_requests(std::chrono::seconds retry_after);
};

using Handler = std::function<Reply(const ReceivedRequest&)>;

class HttpServer {
 public:
  struct Options {
    bool tls = false;
    // Names in the served certificate (TLS only).
    std::vector<std::string> cert_names = {"127.0.0.1", "localhost"};
    // The issuing CA (TLS only); TestCa::instance() when null.
    TestCa* ca = nullptr;
    // A loopback address to listen on: one of 127.0.0.0/8, or "::1".
    std::string bind_address = "127.0.0.1";
  };

  // Listens on the bind address (127.0.0.1 by default) at a free port. Throws std::runtime_error when it cannot.
  HttpServer();
  explicit HttpServer(Options options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Scripts the reply to a method and path (without query); a later call replaces it. Anything unscripted gets
  // 404 with the text "no scripted reply for {method} {path}".
  void on(std::string method, std::string path, Reply reply);
  void on(std::string method, std::string path, Handler handler);

  // Stateful switches of a route, as a peer keeps state. Each call replaces that switch of the route; both count
  // only the route's requests that arrive after the call. The rate limit is checked first.
  // The next `count` requests get `failure` instead of the scripted reply (e.g. Reply::dropped()).
  void fail_next(std::string method, std::string path, std::size_t count,
                 Reply failure = Reply::text(500, "scripted failure"));
  // The next `allowed` requests are answered as scripted, every later one with 429 and Retry-After.
  void too_many_after(std::string method, std::string path, std::size_t allowed,
                      std::chrono::seconds retry_after = std::chrono::seconds(1));

  std::uint16_t port() const noexcept;
  // "http://127.0.0.1:{port}" (the bind address; "[::1]" for IPv6) or "https://...".
  std::string base_url() const;
  // base_url() followed by the target ("/path?query").
  std::string url(std::string_view target) const;

  std::vector<ReceivedRequest> requests() const;
  std::size_t request_count() const;
  std::size_t connections_accepted() const;
  // Connections that the client closed while this server still owed them a reply or part of a body.
  std::size_t dropped_connections() const;

  // Wait until at least `count` requests (dropped connections) have been seen; false when the limit passed first.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  bool wait_for_dropped(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  // Closes the listener and every connection and joins their threads; idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Helpers for scripting bodies.
std::string gzip_compress(std::string_view data);
std::string zstd_compress(std::string_view data);

}  // namespace dk::fakes
