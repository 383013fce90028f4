#pragma once
// The HTTP client every peer call goes through: requests awaited from Tasks, with a time-out and user agent per
// client or per request, compressed bodies, redirects only where the caller allows them, TLS verified against the
// system trust store. Transport failures are Results with the client's text; statuses are left to the caller.
#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "runtime/task.hpp"

namespace dk {

// Header fields in the order given; names compare without regard to ASCII case.
class HttpHeaders {
 public:
  using Field = std::pair<std::string, std::string>;

  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<Field> fields) : fields_(fields) {}
  explicit HttpHeaders(std::vector<Field> fields) noexcept : fields_(std::move(fields)) {}

  void add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }
  // Replaces every field of that name.
  void set(std::string name, std::string value);
  void remove(std::string_view name);

  // The first field of that name.
  std::optional<std::string_view> get(std::string_view name) const;
  std::vector<std::string_view> get_all(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  const std::vector<Field>& fields() const noexcept { return fields_; }
  std::size_t size() const noexcept { return fields_.size(); }
  bool empty() const noexcept { return fields_.empty(); }
  auto begin() const noexcept { return fields_.begin(); }
  auto end() const noexcept { return fields_.end(); }

 private:
  std::vector<Field> fields_;
};

// Receives a body while it arrives instead of collecting it (downloads). Both run on the client's I/O thread while
// the awaiting task is suspended, so they may use its variables; they must not block for long. A failure ends the
// transfer, and the request fails with the sink's text.
struct HttpBodySink {
  // Once, with the final response's status and headers, before the first chunk (also for an empty body).
  std::function<Result<void>(int status, const HttpHeaders& headers)> on_head;
  std::function<Result<void>(std::string_view chunk)> on_chunk;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;
  // Sent when not empty, and always with POST; without a Content-Type header none is sent.
  std::string body;

  // Each of these overrides the client's setting for this request.
  // Limit from the start of connecting until the whole body has been read; zero means no limit.
  std::optional<std::chrono::milliseconds> timeout;
  // Limit on connecting (TCP and TLS); none by default beyond `timeout`.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Fails the transfer once this long passes without a byte arriving (no overall cap of its own).
  std::optional<std::chrono::milliseconds> idle_timeout;
  // An empty text sends no User-Agent header.
  std::optional<std::string> user_agent;
  // How many redirects to follow; 0 returns a redirect reply as it is. The headers set here go only to the first
  // address's origin: a hop to another origin drops them (a body sent on keeps its Content-Type), for good.
  std::optional<int> max_redirects;
  std::optional<bool> accept_compressed;
  std::optional<std::size_t> max_body_bytes;

  // When set, the body goes to the sink and the response's body stays empty; max_body_bytes does not apply.
  std::shared_ptr<HttpBodySink> body_sink;

  static HttpRequest get(std::string url);
  static HttpRequest post(std::string url, std::string body, std::string content_type);
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;
  std::string body;
  // The address that answered (after any redirects that were followed).
  std::string url;

  bool is_success() const noexcept { return status >= 200 && status <= 299; }
  // Fails with the client's status text for a status from 400 to 599, e.g.
  // "HTTP status client error (404 Not Found) for url (https://host/path)"; succeeds for any other status.
  Result<void> error_for_status() const;
  // The client's text for a body that does not read as what the caller expected:
  // "error decoding response body: {detail}".
  std::string decode_error(std::string_view detail) const;
};

inline constexpr std::size_t kDefaultMaxBodyBytes = 64u << 20;
// The limit to use where a caller follows redirects the usual way (downloads, relays).
inline constexpr int kUsualMaxRedirects = 10;
inline constexpr std::chrono::milliseconds kDefaultHttpTimeout{30'000};

struct HttpClientOptions {
  // Sent as the User-Agent header of every request; none by default.
  std::optional<std::string> user_agent;
  // Per request; zero means no limit.
  std::chrono::milliseconds timeout = kDefaultHttpTimeout;
  // Redirects are returned to the caller unless it allows some.
  int max_redirects = 0;
  // Offer every encoding this build decodes (gzip, deflate and, where available, br and zstd) and decode the body.
  bool accept_compressed = true;
  // A body that grows past this (after decoding) fails the request.
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
  // A PEM file of certificates trusted in addition to the system store (tests use their own CA). Requests with it
  // never share connections or TLS sessions with requests without it.
  std::string extra_ca_file;
};

class HttpClient {
 public:
  // Fails when the options cannot be used (the CA file cannot be read) or the HTTP stack cannot start.
  static Result<HttpClient> build(HttpClientOptions options = {});

  const HttpClientOptions& options() const noexcept;

  // Sends one request. Any status is a response; a failure is a transport error, a time-out, a refused TLS peer,
  // too many redirects, a body over the limit or an invalid request, with a text naming the address (no query).
  // The client may be destroyed while the request runs. Aborting the awaiting task cancels the transfer.
  Task<Result<HttpResponse>> send(HttpRequest request) const;
  Task<Result<HttpResponse>> get(std::string url) const { return send(HttpRequest::get(std::move(url))); }

 private:
  struct Shared;
  static Task<Result<HttpResponse>> run(std::shared_ptr<const Shared> shared, HttpRequest request);
  explicit HttpClient(std::shared_ptr<const Shared> shared) noexcept : shared_(std::move(shared)) {}
  std::shared_ptr<const Shared> shared_;
};

// A request that ran out of its own time limit (`timeout`, the request's or the client's) fails with a text that
// starts with this; a refused or unreachable peer, a connect or idle limit and any other failure do not.
inline constexpr std::string_view kHttpTimedOutText = "request timed out after";
inline bool http_timed_out(std::string_view error_text) { return error_text.starts_with(kHttpTimedOutText); }

// The encodings a client offers when it accepts compressed bodies, as sent in Accept-Encoding.
std::string http_accepted_encodings();

}  // namespace dk
