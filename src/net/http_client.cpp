#include "net/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/os_error.hpp"
#include "net/curl_driver.hpp"
#include "net/http_status.hpp"
#include "net/url_text.hpp"

namespace dk {
namespace {

char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// RFC 9110 token characters (method and header names).
bool is_token(std::string_view text) noexcept {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// A field value must not break the request apart.
bool is_safe_value(std::string_view text) noexcept { return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

std::string_view trim(std::string_view text) noexcept {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

std::string duration_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{} s", limit.count() / 1000);
  return fmt::format("{} ms", limit.count());
}

// The host part of an address, for messages; empty when the address does not parse.
std::string host_of(const std::string& url) {
  CURLU* parsed = curl_url();
  std::string host;
  if (parsed != nullptr && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* part = nullptr;
    if (curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK) host = part;
    curl_free(part);
  }
  curl_url_cleanup(parsed);
  return host;
}

// Scheme, host and port (the scheme's default when none is given), lower case; empty when the address does not
// parse. Two addresses are of one origin when these agree.
std::string origin_of(const std::string& url) {
  CURLU* parsed = curl_url();
  std::string origin;
  if (parsed != nullptr && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
      origin = fmt::format("{}://{}:{}", scheme, host, port);
      std::transform(origin.begin(), origin.end(), origin.begin(), ascii_lower);
    }
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(parsed);
  return origin;
}

bool is_redirect_status(long status) noexcept {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A Location resolved against the address that sent it; empty when it does not resolve.
std::string resolve_location(const std::string& base, std::string_view location) {
  CURLU* parsed = curl_url();
  std::string resolved;
  const std::string target(location);
  if (parsed != nullptr && curl_url_set(parsed, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(parsed, CURLUPART_URL, target.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* full = nullptr;
    if (curl_url_get(parsed, CURLUPART_URL, &full, 0) == CURLUE_OK) resolved = full;
    curl_free(full);
  }
  curl_url_cleanup(parsed);
  return resolved;
}

// The certificates of curl's default CA file, read once per run: a client with extra certificates builds its own
// store from them instead of having curl read the file again for each of its connections (tens of milliseconds and
// thousands of allocations each).
struct SystemAuthorities {
  std::vector<X509*> certs;
  std::string folder;  // curl's default CA folder, looked up lazily by the store
};

// Kept to the end of the process, never destroyed: a transfer may still be connecting while exit runs.
const SystemAuthorities& system_authorities() {
  static const SystemAuthorities* const authorities = [] {
    auto* read = new SystemAuthorities();
    CURL* probe = curl_easy_init();
    if (probe == nullptr) return read;
    char* file = nullptr;
    char* folder = nullptr;
    if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &file) == CURLE_OK && file != nullptr) {
      if (BIO* bio = BIO_new_file(file, "r"); bio != nullptr) {
        while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) read->certs.push_back(cert);
        BIO_free(bio);
      }
    }
    if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &folder) == CURLE_OK && folder != nullptr) read->folder = folder;
    curl_easy_cleanup(probe);
    ERR_clear_error();  // a missing system file only narrows the trust to the extra certificates
    return read;
  }();
  return *authorities;
}

// Certificates trusted in addition to the system's. Every TLS context of such a transfer gets the bundle's store:
// the system authorities (curl's default file and folder) and these certificates, with curl's default checks.
class CaBundle {
 public:
  static Result<std::shared_ptr<const CaBundle>> load(const std::string& path) {
    auto bundle = std::shared_ptr<CaBundle>(new CaBundle());
    bundle->store_ = X509_STORE_new();
    if (bundle->store_ == nullptr) return fail("could not make a certificate store");
    BIO* file = BIO_new_file(path.c_str(), "r");
    if (file == nullptr) {
      const int error = errno;
      ERR_clear_error();
      return fail(fmt::format("could not read the CA file {}: {}", path, os_error_text(error)));
    }
    std::size_t extra = 0;
    while (X509* cert = PEM_read_bio_X509(file, nullptr, nullptr, nullptr)) {
      X509_STORE_add_cert(bundle->store_, cert);
      X509_free(cert);
      ++extra;
    }
    BIO_free(file);
    ERR_clear_error();  // the end of the file leaves a "no start line" entry
    if (extra == 0) return fail(fmt::format("the CA file {} holds no PEM certificate", path));
    const SystemAuthorities& system = system_authorities();
    for (X509* cert : system.certs) X509_STORE_add_cert(bundle->store_, cert);
    if (!system.folder.empty()) X509_STORE_load_path(bundle->store_, system.folder.c_str());
    // curl's defaults: a trusted certificate ends the chain where it is met.
    X509_STORE_set_flags(bundle->store_, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    ERR_clear_error();  // a certificate met twice is not an error for us
    return std::shared_ptr<const CaBundle>(std::move(bundle));
  }

  CaBundle(const CaBundle&) = delete;
  CaBundle& operator=(const CaBundle&) = delete;
  ~CaBundle() { X509_STORE_free(store_); }

  // curl's CURLOPT_SSL_CTX_FUNCTION: runs on the I/O thread for each new connection of the transfer, after curl has
  // set the context up without a store of its own (CURLOPT_CAINFO and CURLOPT_CAPATH are unset for these transfers).
  static CURLcode add_to_context(CURL*, void* ssl_ctx, void* self) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<const CaBundle*>(self)->store_);
    return CURLE_OK;
  }

 private:
  CaBundle() = default;
  X509_STORE* store_ = nullptr;
};

struct CurlSlist {
  curl_slist* list = nullptr;
  CurlSlist() = default;
  CurlSlist(const CurlSlist&) = delete;
  CurlSlist& operator=(const CurlSlist&) = delete;
  ~CurlSlist() { curl_slist_free_all(list); }
  bool append(const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) return false;
    list = grown;
    return true;
  }
};

// What a transfer needs from its client.
struct ClientSettings {
  HttpClientOptions options;
  std::shared_ptr<const CaBundle> extra_ca;
};

// How one hop of a request runs: redirects are followed here, one transfer per hop, so that each hop's headers are
// chosen by us and not by curl (curl would send every caller-set header to whatever host a redirect names).
struct HopSettings {
  // Whether a redirect reply with a Location is a hop to follow (its body is then dropped, not delivered).
  bool follow = false;
  // What is left of the request's time limit; the text of a time-out still names the whole limit.
  std::optional<std::chrono::milliseconds> remaining;
};

// One request in flight: the easy handle and everything its callbacks write, owned by the driver once started.
class HttpTransfer final : public net_detail::CurlTransfer {
 public:
  static Result<std::unique_ptr<HttpTransfer>> create(const ClientSettings& client, HttpRequest request,
                                                      HopSettings hop = {});

  ~HttpTransfer() override {
    curl_easy_cleanup(easy_);
    sink_.reset();
    // Last: from here on the awaiting frame may be torn down.
    waiter_.release();
  }

  void* easy() const noexcept override { return easy_; }

  // On the awaiting task's thread, before the transfer is handed to the driver.
  void arm(detail::Waiter waiter, std::optional<Result<HttpResponse>>* out) noexcept {
    waiter_ = std::move(waiter);
    out_ = out;
  }

  void finished(int code) noexcept override {
    Result<HttpResponse> result = outcome(static_cast<CURLcode>(code));
    waiter_.complete([&] { out_->emplace(std::move(result)); });
  }

  void dropped(bool shutting_down) noexcept override {
    if (shutting_down) {
      waiter_.complete([&] { out_->emplace(fail(fmt::format("the HTTP client shut down before the reply for url ({})",
                                                            url_for_display(url_)))); });
    }
  }

 private:
  HttpTransfer() = default;

  // A redirect reply that the request follows: nothing of it reaches the caller's sink.
  bool is_hop() const {
    if (!follow_) return false;
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (!is_redirect_status(status)) return false;
    return std::any_of(header_fields_.begin(), header_fields_.end(),
                       [](const HttpHeaders::Field& field) { return iequals(field.first, "Location"); });
  }

  Result<HttpResponse> outcome(CURLcode code) {
    const bool hop = code == CURLE_OK && is_hop();
    if (code == CURLE_OK && sink_ && !head_sent_ && !hop) send_head();
    if (!sink_error_.empty()) return fail(sink_error_);
    if (code != CURLE_OK) return fail(fmt::format("{} for url ({})", describe(code), url_for_display(current_url())));
    HttpResponse response;
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    response.headers = HttpHeaders(std::move(header_fields_));
    response.body = std::move(body_);
    response.url = current_url();
    return response;
  }

  std::string current_url() const {
    char* effective = nullptr;
    if (curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
      return effective;
    }
    return url_;
  }

  std::string detail() const { return error_[0] != '\0' ? std::string(error_) : std::string(); }

  std::string with_detail(std::string_view what) const {
    const std::string extra = detail();
    return extra.empty() ? std::string(what) : fmt::format("{} ({})", what, extra);
  }

  std::string describe(CURLcode code) const {
    switch (code) {
      case CURLE_OPERATION_TIMEDOUT: {
        long connected = 0;
        curl_easy_getinfo(easy_, CURLINFO_CONNECT_TIME_T, &connected);
        if (connect_timeout_.count() > 0 && connected == 0 && detail().find("onnect") != std::string::npos) {
          return fmt::format("could not connect within {}", duration_text(connect_timeout_));
        }
        return fmt::format("{} {}", kHttpTimedOutText, duration_text(timeout_));
      }
      case CURLE_ABORTED_BY_CALLBACK:
        if (idle_fired_) return fmt::format("no data arrived for {}", duration_text(idle_timeout_));
        return with_detail("transfer aborted");
      case CURLE_COULDNT_CONNECT: {
        long os_error = 0;
        curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &os_error);
        if (os_error == ECONNREFUSED) return "could not connect: connection refused";
        if (os_error != 0) return fmt::format("could not connect: {}", os_error_text(static_cast<int>(os_error)));
        return with_detail("could not connect");
      }
      case CURLE_COULDNT_RESOLVE_HOST:
        return fmt::format("could not resolve host {}", host_of(current_url()));
      case CURLE_PEER_FAILED_VERIFICATION:
        return with_detail("TLS certificate verification failed");
      case CURLE_SSL_CONNECT_ERROR:
        return with_detail("TLS handshake failed");
      case CURLE_SSL_CACERT_BADFILE:
        return with_detail("could not load the trusted certificates");
      case CURLE_TOO_MANY_REDIRECTS:
        return fmt::format("too many redirects (more than {})", max_redirects_);
      case CURLE_GOT_NOTHING:
        return "the server closed the connection without answering";
      case CURLE_SEND_ERROR:
        return with_detail("the connection failed while sending the request");
      case CURLE_RECV_ERROR:
        return with_detail("the connection failed while receiving the reply");
      case CURLE_PARTIAL_FILE:
        return "the connection closed before the whole body arrived";
      case CURLE_BAD_CONTENT_ENCODING:
        return with_detail("could not decode the compressed body");
      case CURLE_FILESIZE_EXCEEDED:
        return fmt::format("the response body is larger than the limit of {} bytes", max_body_);
      case CURLE_WRITE_ERROR:
        if (too_large_) return fmt::format("the response body is larger than the limit of {} bytes", max_body_);
        return with_detail("could not store the response body");
      case CURLE_WEIRD_SERVER_REPLY:
        return with_detail("the server's reply is not valid HTTP");
      case CURLE_UNSUPPORTED_PROTOCOL:
        return "unsupported URL scheme";
      default:
        return with_detail(curl_easy_strerror(code));
    }
  }

  void send_head() {
    head_sent_ = true;
    if (!sink_->on_head) return;
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    Result<void> accepted = sink_->on_head(static_cast<int>(status), HttpHeaders(header_fields_));
    if (!accepted) sink_error_ = std::move(accepted.error());
  }

  // Ends the transfer once the idle limit passes without a received byte (headers or body).
  static int on_progress(void* self, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
    auto* t = static_cast<HttpTransfer*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (dlnow != t->idle_seen_bytes_ || t->idle_since_ == std::chrono::steady_clock::time_point{}) {
      t->idle_seen_bytes_ = dlnow;
      t->idle_since_ = now;
      return 0;
    }
    if (now - t->idle_since_ >= t->idle_timeout_) {
      t->idle_fired_ = true;
      return 1;
    }
    return 0;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto* transfer = static_cast<HttpTransfer*>(self);
    const std::size_t length = size * count;
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
      transfer->header_fields_.clear();  // a new response: an interim one or the next hop of a redirect
      return length;
    }
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      // An obsolete folded continuation of the previous field.
      auto& fields = transfer->header_fields_;
      if (!fields.empty()) {
        fields.back().second += ' ';
        fields.back().second += trim(line);
      }
      return length;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return length;  // the blank line that ends the block
    transfer->header_fields_.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    return length;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto* transfer = static_cast<HttpTransfer*>(self);
    const std::size_t length = size * count;
    if (transfer->follow_ && transfer->is_hop()) return length;  // the body of a redirect that is followed
    if (transfer->sink_) {
      if (!transfer->head_sent_) transfer->send_head();
      if (transfer->sink_error_.empty() && transfer->sink_->on_chunk) {
        Result<void> taken = transfer->sink_->on_chunk(std::string_view(data, length));
        if (!taken) transfer->sink_error_ = std::move(taken.error());
      }
      return transfer->sink_error_.empty() ? length : 0;
    }
    if (length > transfer->max_body_ - transfer->body_.size()) {
      transfer->too_large_ = true;
      return 0;
    }
    transfer->body_.append(data, length);
    return length;
  }

  CURL* easy_ = nullptr;
  CurlSlist header_lines_;
  std::string url_;
  std::string method_;
  std::string request_body_;
  std::shared_ptr<const CaBundle> extra_ca_;
  std::shared_ptr<HttpBodySink> sink_;
  std::chrono::milliseconds timeout_{0};
  std::chrono::milliseconds connect_timeout_{0};
  std::chrono::milliseconds idle_timeout_{0};
  curl_off_t idle_seen_bytes_ = -1;
  std::chrono::steady_clock::time_point idle_since_{};
  bool idle_fired_ = false;
  int max_redirects_ = 0;
  bool follow_ = false;
  std::size_t max_body_ = 0;
  char error_[CURL_ERROR_SIZE] = {};

  std::vector<HttpHeaders::Field> header_fields_;
  std::string body_;
  bool too_large_ = false;
  bool head_sent_ = false;
  std::string sink_error_;

  detail::Waiter waiter_;
  std::optional<Result<HttpResponse>>* out_ = nullptr;
};

Result<void> check_request(const HttpRequest& request, std::string_view shown_url) {
  if (!is_token(request.method)) return fail(fmt::format("invalid HTTP method for url ({})", shown_url));
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return fail("out of memory");
  const CURLUcode code = curl_url_set(parsed, CURLUPART_URL, request.url.c_str(), 0);
  std::string scheme;
  if (code == CURLUE_OK) {
    char* part = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) scheme = part;
    curl_free(part);
  }
  curl_url_cleanup(parsed);
  // The address itself may hold a key: the text names only what is wrong with it.
  if (code != CURLUE_OK) return fail(fmt::format("invalid URL: {}", curl_url_strerror(code)));
  if (!iequals(scheme, "http") && !iequals(scheme, "https")) {
    return fail(fmt::format("unsupported URL scheme \"{}\" for url ({})", scheme, shown_url));
  }
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name)) return fail(fmt::format("invalid header name for url ({})", shown_url));
    if (!is_safe_value(value)) return fail(fmt::format("invalid value of header {} for url ({})", name, shown_url));
  }
  if (request.user_agent && !is_safe_value(*request.user_agent)) {
    return fail(fmt::format("invalid user agent for url ({})", shown_url));
  }
  return {};
}

Result<std::unique_ptr<HttpTransfer>> HttpTransfer::create(const ClientSettings& client, HttpRequest request,
                                                           HopSettings hop) {
  const std::string shown_url = url_for_display(request.url);
  if (Result<void> valid = check_request(request, shown_url); !valid) return fail(valid.error());

  std::unique_ptr<HttpTransfer> transfer(new HttpTransfer());
  HttpTransfer& t = *transfer;
  t.easy_ = curl_easy_init();
  if (t.easy_ == nullptr) return fail("could not start the HTTP client: curl_easy_init failed");
  const HttpClientOptions& options = client.options;
  t.url_ = std::move(request.url);
  t.method_ = std::move(request.method);
  t.request_body_ = std::move(request.body);
  t.sink_ = std::move(request.body_sink);
  t.timeout_ = request.timeout.value_or(options.timeout);
  t.connect_timeout_ = request.connect_timeout.value_or(std::chrono::milliseconds(0));
  t.idle_timeout_ = request.idle_timeout.value_or(std::chrono::milliseconds(0));
  t.max_redirects_ = std::max(0, request.max_redirects.value_or(options.max_redirects));
  t.follow_ = hop.follow;
  const std::chrono::milliseconds limit = hop.remaining.value_or(t.timeout_);
  t.max_body_ = request.max_body_bytes.value_or(options.max_body_bytes);
  t.extra_ca_ = client.extra_ca;
  const std::string user_agent = request.user_agent.value_or(options.user_agent.value_or(std::string()));
  const bool compressed = request.accept_compressed.value_or(options.accept_compressed);

  bool has_content_type = false;
  bool has_expect = false;
  for (const auto& [name, value] : request.headers) {
    has_content_type = has_content_type || iequals(name, "Content-Type");
    has_expect = has_expect || iequals(name, "Expect");
    // curl reads "Name:" as "remove this header"; "Name;" sends it empty.
    std::string line = name;
    if (value.empty()) {
      line += ';';
    } else {
      line += ": ";
      line += value;
    }
    if (!t.header_lines_.append(line)) return fail("out of memory");
  }
  const bool with_body = !t.request_body_.empty() || t.method_ == "POST";
  // curl would add a form content type of its own, and a 100-continue wait for large bodies.
  if (with_body && !has_content_type && !t.header_lines_.append("Content-Type:")) return fail("out of memory");
  if (!has_expect && !t.header_lines_.append("Expect:")) return fail("out of memory");

  CURL* easy = t.easy_;
  CURLcode set = CURLE_OK;
  const auto option = [&](CURLoption key, auto value) {
    if (set == CURLE_OK) set = curl_easy_setopt(easy, key, value);
  };
  option(CURLOPT_URL, t.url_.c_str());
  // The path goes out as the caller wrote it: folding "/x/.." into "/" could turn a DELETE of one member into a
  // DELETE of its whole collection.
  option(CURLOPT_PATH_AS_IS, 1L);
  option(CURLOPT_PROTOCOLS_STR, "http,https");
  option(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  option(CURLOPT_NOSIGNAL, 1L);
  option(CURLOPT_ERRORBUFFER, t.error_);
  option(CURLOPT_HEADERFUNCTION, &HttpTransfer::on_header);
  option(CURLOPT_HEADERDATA, &t);
  option(CURLOPT_WRITEFUNCTION, &HttpTransfer::on_body);
  option(CURLOPT_WRITEDATA, &t);
  option(CURLOPT_HTTPHEADER, t.header_lines_.list);
  option(CURLOPT_SSL_VERIFYPEER, 1L);
  option(CURLOPT_SSL_VERIFYHOST, 2L);
  if (t.timeout_.count() > 0) option(CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(limit.count())));
  if (t.connect_timeout_.count() > 0) {
    option(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.connect_timeout_.count()));
  }
  if (t.idle_timeout_.count() > 0) {
    option(CURLOPT_XFERINFOFUNCTION, &HttpTransfer::on_progress);
    option(CURLOPT_XFERINFODATA, &t);
    option(CURLOPT_NOPROGRESS, 0L);
    // curl's own low-speed check wakes the transfer every second while it is quiet, which drives the callback;
    // its limit lies beyond ours, so ours always decides.
    option(CURLOPT_LOW_SPEED_LIMIT, 1L);
    option(CURLOPT_LOW_SPEED_TIME, static_cast<long>(t.idle_timeout_.count() / 1000 + 30));
  }
  if (!user_agent.empty()) option(CURLOPT_USERAGENT, user_agent.c_str());
  if (compressed) option(CURLOPT_ACCEPT_ENCODING, "");
  option(CURLOPT_FOLLOWLOCATION, 0L);
  if (!t.sink_) option(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.max_body_));

  if (t.method_ == "HEAD") {
    option(CURLOPT_NOBODY, 1L);
  } else if (t.method_ == "GET" && !with_body) {
    option(CURLOPT_HTTPGET, 1L);
  } else if (!with_body) {
    option(CURLOPT_CUSTOMREQUEST, t.method_.c_str());
  } else {
    option(CURLOPT_POST, 1L);
    option(CURLOPT_POSTFIELDS, t.request_body_.data());
    option(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.request_body_.size()));
    if (t.method_ != "POST") option(CURLOPT_CUSTOMREQUEST, t.method_.c_str());
  }

  if (t.extra_ca_) {
    option(CURLOPT_SSL_CTX_FUNCTION, &CaBundle::add_to_context);
    option(CURLOPT_SSL_CTX_DATA, const_cast<CaBundle*>(t.extra_ca_.get()));
    // The widened trust must not leak to other requests, nor theirs to this one: not curl's shared certificate
    // store (the bundle's own store stands in for curl's file and folder), no connection or TLS session reused in
    // either direction.
    option(CURLOPT_CA_CACHE_TIMEOUT, 0L);
    option(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    option(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    option(CURLOPT_SSL_SESSIONID_CACHE, 0L);
    option(CURLOPT_FRESH_CONNECT, 1L);
    option(CURLOPT_FORBID_REUSE, 1L);
  }
  if (set != CURLE_OK) {
    return fail(fmt::format("could not prepare the request ({}) for url ({})", curl_easy_strerror(set), shown_url));
  }
  return transfer;
}

// Suspends the awaiting task until the driver has finished the transfer. The frame is held until the transfer is
// gone, so that a body sink may keep using the task's variables up to its last call.
class TransferWait : public detail::AwaitableBase {
 public:
  explicit TransferWait(std::unique_ptr<HttpTransfer> transfer) noexcept
      : id_(net_detail::curl_next_id()), transfer_(std::move(transfer)) {}

  bool await_ready() const noexcept { return false; }

  template <class P>
  bool await_suspend(std::coroutine_handle<P> at) {
    return detail::suspend(at, {.cancel = &TransferWait::cancel, .arg = this, .holds_frame = true},
                           [this](detail::Waiter waiter) {
                             transfer_->arm(std::move(waiter), &result_);
                             net_detail::curl_start(id_, std::move(transfer_));
                           });
  }

  Result<HttpResponse> await_resume() { return std::move(*result_); }

 private:
  static void cancel(void* self) { net_detail::curl_cancel(static_cast<TransferWait*>(self)->id_); }

  std::uint64_t id_;
  std::unique_ptr<HttpTransfer> transfer_;
  std::optional<Result<HttpResponse>> result_;
};

}  // namespace

void HttpHeaders::set(std::string name, std::string value) {
  remove(name);
  add(std::move(name), std::move(value));
}

void HttpHeaders::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& field) { return iequals(field.first, name); });
}

std::optional<std::string_view> HttpHeaders::get(std::string_view name) const {
  for (const Field& field : fields_) {
    if (iequals(field.first, name)) return std::string_view(field.second);
  }
  return std::nullopt;
}

std::vector<std::string_view> HttpHeaders::get_all(std::string_view name) const {
  std::vector<std::string_view> values;
  for (const Field& field : fields_) {
    if (iequals(field.first, name)) values.emplace_back(field.second);
  }
  return values;
}

HttpRequest HttpRequest::get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

HttpRequest HttpRequest::post(std::string url, std::string body, std::string content_type) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.body = std::move(body);
  request.headers.add("Content-Type", std::move(content_type));
  return request;
}

Result<void> HttpResponse::error_for_status() const {
  if (status >= 400 && status <= 599) return fail(status_error_text(status, url));
  return {};
}

std::string HttpResponse::decode_error(std::string_view detail) const {
  return fmt::format("error decoding response body: {}", detail);
}

struct HttpClient::Shared : ClientSettings {};

Result<HttpClient> HttpClient::build(HttpClientOptions options) {
  if (Result<void> ready = net_detail::curl_ready(); !ready) return fail(ready.error());
  if (options.user_agent && !is_safe_value(*options.user_agent)) return fail("invalid user agent");
  auto shared = std::make_shared<Shared>();
  if (!options.extra_ca_file.empty()) {
    Result<std::shared_ptr<const CaBundle>> bundle = CaBundle::load(options.extra_ca_file);
    if (!bundle) return fail(bundle.error());
    shared->extra_ca = std::move(*bundle);
  }
  shared->options = std::move(options);
  return HttpClient(std::move(shared));
}

const HttpClientOptions& HttpClient::options() const noexcept { return shared_->options; }

Task<Result<HttpResponse>> HttpClient::send(HttpRequest request) const { return run(shared_, std::move(request)); }

Task<Result<HttpResponse>> HttpClient::run(std::shared_ptr<const Shared> shared, HttpRequest request) {
  const int max_redirects = std::max(0, request.max_redirects.value_or(shared->options.max_redirects));
  if (max_redirects == 0) {
    Result<std::unique_ptr<HttpTransfer>> transfer = HttpTransfer::create(*shared, std::move(request));
    if (!transfer) co_return fail(transfer.error());
    co_return co_await TransferWait(std::move(*transfer));
  }

  // Redirects are followed hop by hop. The time limit covers all hops together; the headers the caller set go only
  // to the origin of the first address (a hop elsewhere drops them, also for any later hop back).
  const std::chrono::milliseconds limit = request.timeout.value_or(shared->options.timeout);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const std::string home = origin_of(request.url);
  bool headers_dropped = false;
  for (int hops = 0;; ++hops) {
    HopSettings hop{.follow = true, .remaining = std::nullopt};
    if (limit.count() > 0) {
      hop.remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (hop.remaining->count() <= 0) {
        co_return fail(fmt::format("{} {} for url ({})", kHttpTimedOutText, duration_text(limit),
                                   url_for_display(request.url)));
      }
    }
    Result<std::unique_ptr<HttpTransfer>> transfer = HttpTransfer::create(*shared, request, hop);
    if (!transfer) co_return fail(transfer.error());
    Result<HttpResponse> response = co_await TransferWait(std::move(*transfer));
    if (!response || !is_redirect_status(response->status)) co_return response;
    const std::optional<std::string_view> location = response->headers.get("Location");
    if (!location) co_return response;
    if (hops == max_redirects) {
      co_return fail(fmt::format("too many redirects (more than {}) for url ({})", max_redirects,
                                 url_for_display(request.url)));
    }
    std::string next = resolve_location(response->url, *location);
    if (next.empty()) co_return fail(fmt::format("invalid redirect target from url ({})", url_for_display(request.url)));

    // As browsers and curl do: 303 turns any method but HEAD into a GET without body, 301 and 302 turn a POST into
    // a GET; 307 and 308 repeat the request as it was.
    const bool to_get = (response->status == 303 && request.method != "HEAD") ||
                        ((response->status == 301 || response->status == 302) && request.method == "POST");
    if (to_get) {
      request.method = "GET";
      request.body.clear();
      request.headers.remove("Content-Type");
    }
    if (!headers_dropped && origin_of(next) != home) {
      // The body's type travels with a body that is sent on; nothing else the caller set does.
      std::optional<std::string> content_type;
      if (!request.body.empty()) {
        if (auto type = request.headers.get("Content-Type")) content_type = std::string(*type);
      }
      request.headers = HttpHeaders();
      if (content_type) request.headers.add("Content-Type", std::move(*content_type));
      headers_dropped = true;
    }
    request.url = std::move(next);
  }
}

std::string http_accepted_encodings() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  std::string encodings;
  const auto offer = [&](bool available, std::string_view name) {
    if (!available) return;
    if (!encodings.empty()) encodings += ", ";
    encodings += name;
  };
  offer((info->features & CURL_VERSION_LIBZ) != 0, "deflate, gzip");
  offer((info->features & CURL_VERSION_BROTLI) != 0, "br");
  offer((info->features & CURL_VERSION_ZSTD) != 0, "zstd");
  return encodings;
}

}  // namespace dk
