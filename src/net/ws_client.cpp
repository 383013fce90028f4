// The WebSocket client over Asio, plain or TLS. Each connection has one strand that owns the socket, the frame
// decoder and the one socket read and one socket write in flight; both run on behalf of the connection, not of a
// task, so an aborted receive or send never leaves a read or write half done. Tasks meet the connection in a few
// fields under its mutex: the queue of whole messages, the one waiting receiver, the queue of frames to write.
#include "net/ws_client.hpp"

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <array>
#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>

#include "net/ws_frame.hpp"
#include "net/ws_handshake.hpp"
#include "runtime/asio_bridge.hpp"
#include "runtime/timer.hpp"

namespace dk {

using boost::system::error_code;
using tcp = asio::ip::tcp;
namespace ssl = asio::ssl;

namespace {

constexpr std::size_t kReadChunk = 16 * 1024;
// The least room a waiting read asks for: an idle connection holds no more than this, and the buffer grows to
// kReadChunk and beyond only once data flows.
constexpr std::size_t kIdleChunk = 4 * 1024;
// The connection keeps reading while fewer bytes than this wait in whole messages, so that a busy reader finds the
// next ones ready instead of waiting a round trip through the socket for each batch.
constexpr std::size_t kReadAhead = 256 * 1024;
std::atomic<std::size_t> live_cores{0};

// One TLS context per extra CA file, shared by every connection that trusts the same set.
Result<std::shared_ptr<ssl::context>> tls_context(const std::string& extra_ca_file) {
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<ssl::context>> contexts;
  std::lock_guard lock(mu);
  if (const auto found = contexts.find(extra_ca_file); found != contexts.end()) return found->second;
  auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
  error_code ec;
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                           ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                       ec);
  if (!ec) context->set_default_verify_paths(ec);
  if (ec) return fail(fmt::format("TLS set-up failed: {}", ec.message()));
  if (!extra_ca_file.empty()) {
    context->load_verify_file(extra_ca_file, ec);
    if (ec) return fail(fmt::format("could not read the CA file {}", extra_ca_file));
  }
  context->set_verify_mode(ssl::verify_peer);
  contexts.emplace(extra_ca_file, context);
  return context;
}

// What the transport's error says about a peer that went away, or nothing for an error of another kind.
std::optional<std::string> gone_text(const error_code& ec) {
  if (ec == asio::error::connection_reset) return std::string("connection reset by the peer");
  if (ec == asio::error::eof) return std::string("connection ended by the peer");
  if (ec == ssl::error::stream_truncated) return std::string("TLS stream cut short by the peer");
  if (ec == asio::error::broken_pipe) return std::string("connection broken: the peer has gone");
  if (ec == asio::error::connection_aborted) return std::string("connection aborted");
  return std::nullopt;
}

// The text of a read error: for an end of the stream, whether it came between frames or cut one short.
std::string read_failure(const error_code& ec, const WsDecoder& decoder) {
  std::optional<std::string> gone = gone_text(ec);
  if (!gone) return fmt::format("read failed: {}", ec.message());
  if (ec != asio::error::eof && ec != ssl::error::stream_truncated) return std::move(*gone);
  if (decoder.buffered() > 0) return *gone + " in the middle of a frame";
  if (decoder.in_message()) return *gone + " in the middle of a fragmented message";
  return *gone + " without a close frame";
}

// The text of a failure while the connection is being opened. Which of a reset, an end of the stream or a broken
// pipe a peer that goes away then shows depends on timing alone, so they share one text.
std::string opening_failure(const error_code& ec) {
  return gone_text(ec) ? std::string("connection dropped by the peer") : ec.message();
}

std::string verify_failure_text(long result) {
  switch (result) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "the certificate does not match the host name";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return "the certificate is not trusted";
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "the certificate has expired";
    default:
      return fmt::format("certificate rejected ({})", X509_verify_cert_error_string(result));
  }
}

}  // namespace

namespace detail {

struct WsCore : std::enable_shared_from_this<WsCore> {
  struct Reader {
    Waiter waiter;
    std::optional<Result<std::optional<WsMessage>>>* out;
  };
  struct Write {
    std::string frame;
    Waiter waiter;
    std::optional<Result<void>>* out;
  };

  WsCore(WsAddress where, std::size_t max_message)
      : strand(make_strand()), socket(strand), address(std::move(where)), decoder(max_message) {
    ++live_cores;
  }
  ~WsCore() { --live_cores; }

  Strand strand;
  tcp::socket socket;  // the transport of a plain connection; moved into `tls` for a TLS one
  std::shared_ptr<ssl::context> tls_context;
  std::unique_ptr<ssl::stream<tcp::socket>> tls;
  WsAddress address;

  // Strand only.
  WsDecoder decoder;
  std::vector<WsMessage> decoded;  // reused between reads
  std::shared_ptr<Write> in_flight;

  // Under mu.
  std::mutex mu;
  bool closed = false;
  bool pumping = false;
  bool writing = false;
  bool close_sent = false;
  bool close_received = false;
  bool ended = false;                      // sticky: the peer ended the connection after its close frame
  std::optional<std::string> read_error;   // sticky: what lost the incoming side
  std::optional<std::string> write_error;  // sticky: what ended the outgoing side
  std::deque<WsMessage> ready;
  std::size_t ready_bytes = 0;
  std::optional<Reader> reader;
  std::deque<std::shared_ptr<Write>> writes;
  std::mt19937 masks{std::random_device{}()};

  tcp::socket& lowest() { return tls ? tls->next_layer() : socket; }

  void close_transport() {  // strand
    error_code ignored;
    lowest().shutdown(tcp::socket::shutdown_both, ignored);
    lowest().close(ignored);
  }

  template <class Buffers, class Handler>
  void read_some(const Buffers& buffers, Handler&& handler) {
    if (tls) {
      tls->async_read_some(buffers, std::forward<Handler>(handler));
    } else {
      socket.async_read_some(buffers, std::forward<Handler>(handler));
    }
  }

  // --- incoming side ---

  void pump() {  // strand; pumping is set
    const std::span<char> room = decoder.prepare(kIdleChunk);
    read_some(asio::buffer(room.data(), room.size()),
              asio::bind_executor(strand, [self = shared_from_this()](error_code ec, std::size_t n) {
                self->on_read(ec, n);
              }));
  }

  // Takes the whole messages the decoder holds; the text of a fault if one follows them.
  std::optional<std::string> decode(std::vector<WsMessage>& out) {  // strand
    for (;;) {
      Result<std::optional<WsMessage>> next = decoder.next();
      if (!next) return std::string(next.error());
      if (!*next) return std::nullopt;
      out.push_back(std::move(**next));
    }
  }

  // Queues decoded messages; false (with read_error set) when a fault followed them.
  bool queue(std::vector<WsMessage>& got, std::optional<std::string>& fault) {  // under mu
    for (WsMessage& message : got) {
      if (message.kind == WsKind::close) close_received = true;
      ready_bytes += message.payload.size();
      ready.push_back(std::move(message));
    }
    got.clear();
    if (!fault) return true;
    if (!read_error) read_error = std::move(fault);
    return false;
  }

  // After a read completes, takes what else the socket (and TLS) already holds without waiting, so that one wake-up
  // of the pool serves many messages. Skipped while a write is in flight, which owns the TLS engine's output side.
  void read_ready_bytes(error_code& ec) {  // strand
    std::size_t taken = 0;
    while (!in_flight && taken < kReadAhead) {
      const std::span<char> room = decoder.prepare(kReadChunk);
      error_code more_ec;
      const std::size_t got = tls ? tls->read_some(asio::buffer(room.data(), room.size()), more_ec)
                                  : socket.read_some(asio::buffer(room.data(), room.size()), more_ec);
      if (more_ec == asio::error::would_block || more_ec == asio::error::try_again) return;
      if (more_ec) {
        ec = more_ec;
        return;
      }
      decoder.commit(got);
      taken += got;
    }
  }

  void on_read(error_code ec, std::size_t n) {  // strand
    std::optional<std::string> fault;
    if (!ec) {
      decoder.commit(n);
      read_ready_bytes(ec);
      fault = decode(decoded);  // outside the lock: receivers keep taking what is queued meanwhile
      if (fault) ec = {};
    }
    bool again = false;
    bool faulted = false;
    {
      std::lock_guard lock(mu);
      faulted = !queue(decoded, fault);
      if (ec && !read_error && !ended) {
        if (closed) {
          read_error = kWsClosedText;
        } else if (close_received) {
          ended = true;  // whatever ends the transport after the peer's close frame, the stream ended cleanly
        } else {
          read_error = read_failure(ec, decoder);
        }
      }
      serve_reader();
      again = wants_more();
      if (!again) pumping = false;
    }
    if (faulted) close_transport();  // a protocol fault or an oversized message ends the connection
    if (again) pump();
  }

  bool wants_more() const {  // under mu
    return !read_error && !ended && !closed && (reader.has_value() || ready_bytes < kReadAhead);
  }

  WsMessage pop_ready() {  // under mu
    WsMessage message = std::move(ready.front());
    ready.pop_front();
    ready_bytes -= message.payload.size();
    return message;
  }

  void serve_reader() {  // under mu
    if (!reader) return;
    if (!ready.empty()) {
      reader->waiter.complete([&] { reader->out->emplace(pop_ready()); });
    } else if (read_error) {
      reader->waiter.complete([&] { reader->out->emplace(fail(*read_error)); });
    } else if (ended) {
      reader->waiter.complete([&] { reader->out->emplace(std::optional<WsMessage>()); });
    } else if (closed) {
      reader->waiter.complete([&] { reader->out->emplace(fail(kWsClosedText)); });
    } else {
      return;
    }
    reader.reset();
  }

  // Called by a receive: a message at once, or nothing yet.
  std::optional<Result<std::optional<WsMessage>>> take_ready() {  // under mu
    using Received = Result<std::optional<WsMessage>>;
    if (!ready.empty()) return Received(pop_ready());
    if (read_error) return Received(fail(*read_error));
    if (ended) return Received(std::optional<WsMessage>());
    if (closed) return Received(fail(kWsClosedText));
    return std::nullopt;
  }

  // --- outgoing side ---

  void write_next() {  // strand
    {
      std::lock_guard lock(mu);
      if (writes.empty() || closed || write_error) {
        writing = false;
        fail_writes();
        return;
      }
      in_flight = std::move(writes.front());
      writes.pop_front();
    }
    auto handler = asio::bind_executor(strand, [self = shared_from_this()](error_code ec, std::size_t) {
      self->on_write(ec);
    });
    if (tls) {
      asio::async_write(*tls, asio::buffer(in_flight->frame), std::move(handler));
    } else {
      asio::async_write(socket, asio::buffer(in_flight->frame), std::move(handler));
    }
  }

  void on_write(error_code ec) {  // strand
    const std::shared_ptr<Write> done = std::move(in_flight);
    {
      std::lock_guard lock(mu);
      if (ec && !write_error) {
        std::optional<std::string> gone = gone_text(ec);
        write_error = closed ? std::string(kWsClosedText)
                      : gone ? std::move(*gone)
                             : fmt::format("write failed: {}", ec.message());
      }
      if (ec) {
        done->waiter.complete([&] { done->out->emplace(fail(*write_error)); });
      } else {
        done->waiter.complete([&] { done->out->emplace(); });
      }
    }
    write_next();
  }

  void fail_writes() {  // under mu
    const std::string text = write_error ? *write_error : std::string(kWsClosedText);
    for (const auto& write : writes) write->waiter.complete([&] { write->out->emplace(fail(text)); });
    writes.clear();
  }

  // --- closing ---

  void close_now() {
    {
      std::lock_guard lock(mu);
      if (closed) return;
      closed = true;
      serve_reader();
      fail_writes();
    }
    asio::post(strand, [self = shared_from_this()] { self->close_transport(); });
  }
};

namespace {

class ReceiveOp : public AwaitableBase {
 public:
  explicit ReceiveOp(std::shared_ptr<WsCore> core) noexcept : core_(std::move(core)) {}

  bool await_ready() {
    bool start_pump = false;
    {
      std::lock_guard lock(core_->mu);
      result_ = core_->take_ready();
      if (result_ && !core_->pumping && core_->wants_more()) start_pump = core_->pumping = true;
    }
    if (start_pump) asio::post(core_->strand, [core = core_] { core->pump(); });
    return result_.has_value();
  }

  template <class P>
  bool await_suspend(std::coroutine_handle<P> at) {
    return suspend(at, {.cancel = &ReceiveOp::cancel, .arg = this}, [this](Waiter waiter) {
      waiter_ = waiter;
      bool start_pump = false;
      {
        std::lock_guard lock(core_->mu);
        if (auto now = core_->take_ready()) {
          waiter.complete([&] { result_ = std::move(now); });
          return;
        }
        if (core_->reader) {
          waiter.complete([&] { result_.emplace(fail("another receive is already waiting on this connection")); });
          return;
        }
        core_->reader = WsCore::Reader{waiter, &result_};
        if (!core_->pumping) start_pump = core_->pumping = true;
      }
      if (start_pump) asio::post(core_->strand, [core = core_] { core->pump(); });
    });
  }

  Result<std::optional<WsMessage>> await_resume() { return std::move(*result_); }

 private:
  static void cancel(void* self) {
    auto* op = static_cast<ReceiveOp*>(self);
    std::lock_guard lock(op->core_->mu);
    if (op->core_->reader && op->core_->reader->waiter.same_as(op->waiter_)) op->core_->reader.reset();
  }

  std::shared_ptr<WsCore> core_;
  Waiter waiter_;
  std::optional<Result<std::optional<WsMessage>>> result_;
};

class SendOp : public AwaitableBase {
 public:
  SendOp(std::shared_ptr<WsCore> core, std::string frame, bool is_close) noexcept
      : core_(std::move(core)), frame_(std::move(frame)), is_close_(is_close) {}

  bool await_ready() const noexcept { return false; }

  template <class P>
  bool await_suspend(std::coroutine_handle<P> at) {
    return suspend(at, {.cancel = &SendOp::cancel, .arg = this}, [this](Waiter waiter) {
      bool start = false;
      {
        std::lock_guard lock(core_->mu);
        const char* refusal = nullptr;
        if (core_->closed) {
          refusal = kWsClosedText;
        } else if (core_->close_sent) {
          refusal = "the close frame has already been sent";
        }
        if (refusal != nullptr || core_->write_error) {
          const std::string text = refusal != nullptr ? std::string(refusal) : *core_->write_error;
          waiter.complete([&] { result_.emplace(fail(text)); });
          return;
        }
        if (is_close_) core_->close_sent = true;
        write_ = std::make_shared<WsCore::Write>(WsCore::Write{std::move(frame_), waiter, &result_});
        core_->writes.push_back(write_);
        if (!core_->writing) start = core_->writing = true;
      }
      if (start) asio::post(core_->strand, [core = core_] { core->write_next(); });
    });
  }

  Result<void> await_resume() { return std::move(*result_); }

 private:
  // A frame still queued is withdrawn; one being written finishes unseen.
  static void cancel(void* self) {
    auto* op = static_cast<SendOp*>(self);
    std::lock_guard lock(op->core_->mu);
    auto& writes = op->core_->writes;
    for (auto it = writes.begin(); it != writes.end(); ++it) {
      if (*it == op->write_) {
        writes.erase(it);
        break;
      }
    }
  }

  std::shared_ptr<WsCore> core_;
  std::string frame_;
  bool is_close_;
  std::shared_ptr<WsCore::Write> write_;
  std::optional<Result<void>> result_;
};

std::string tls_failure(const WsCore& core, const error_code& ec) {
  const std::string where = core.address.where();
  const long verified = SSL_get_verify_result(const_cast<WsCore&>(core).tls->native_handle());
  if (verified != X509_V_OK) return fmt::format("TLS handshake with {} failed: {}", where, verify_failure_text(verified));
  return fmt::format("TLS handshake with {} failed: {}", where, opening_failure(ec));
}

Task<Result<std::shared_ptr<WsCore>>> open(WsAddress address, WsOptions options) {
  auto core = std::make_shared<WsCore>(std::move(address), options.max_message_bytes);
  const WsAddress& to = core->address;
  if (to.tls) {
    Result<std::shared_ptr<ssl::context>> context = tls_context(options.extra_ca_file);
    if (!context) co_return fail(context.error());
    core->tls_context = std::move(*context);
  }

  std::vector<tcp::endpoint> endpoints;
  error_code ec;
  const asio::ip::address ip = asio::ip::make_address(to.host, ec);
  const bool literal_ip = !ec;
  if (literal_ip) {
    endpoints.emplace_back(ip, to.port);
  } else {
    tcp::resolver resolver(core->strand);
    auto [resolve_ec, results] = co_await await_asio<void(error_code, tcp::resolver::results_type)>(
        core->strand,
        [&](auto handler) { resolver.async_resolve(to.host, std::to_string(to.port), std::move(handler)); },
        [&] { resolver.cancel(); });
    if (resolve_ec) co_return fail(fmt::format("could not resolve {}", to.host));
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }

  auto [connect_ec, endpoint] = co_await await_asio<void(error_code, tcp::endpoint)>(
      core->strand, [&](auto handler) { asio::async_connect(core->socket, endpoints, std::move(handler)); },
      [&] { core->close_transport(); });
  if (connect_ec == asio::error::connection_refused) co_return fail(fmt::format("connection to {} refused", to.where()));
  if (connect_ec) co_return fail(fmt::format("could not connect to {}: {}", to.where(), connect_ec.message()));
  (void)endpoint;
  core->socket.set_option(tcp::no_delay(true), ec);
  core->socket.non_blocking(true, ec);  // for the reads that take what is already there; async ones are unaffected

  if (to.tls) {
    core->tls = std::make_unique<ssl::stream<tcp::socket>>(std::move(core->socket), *core->tls_context);
    SSL* handle = core->tls->native_handle();
    X509_VERIFY_PARAM* param = SSL_get0_param(handle);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (literal_ip ? X509_VERIFY_PARAM_set1_ip_asc(param, to.host.c_str()) != 1
              : (SSL_set_tlsext_host_name(handle, to.host.c_str()) != 1 ||
                 X509_VERIFY_PARAM_set1_host(param, to.host.c_str(), to.host.size()) != 1)) {
      co_return fail(fmt::format("TLS set-up for {} failed", to.where()));
    }
    auto [handshake_ec] = co_await await_asio<void(error_code)>(
        core->strand,
        [&](auto handler) { core->tls->async_handshake(ssl::stream_base::client, std::move(handler)); },
        [&] { core->close_transport(); });
    if (handshake_ec) co_return fail(tls_failure(*core, handshake_ec));
  }

  const std::string key = ws_make_key();
  const std::string request = ws_upgrade_request(to, key, options.headers);
  auto [write_ec, written] = co_await await_asio<void(error_code, std::size_t)>(
      core->strand,
      [&](auto handler) {
        if (core->tls) {
          asio::async_write(*core->tls, asio::buffer(request), std::move(handler));
        } else {
          asio::async_write(core->socket, asio::buffer(request), std::move(handler));
        }
      },
      [&] { core->close_transport(); });
  (void)written;
  if (write_ec) {
    co_return fail(fmt::format("WebSocket handshake with {} failed: {}", to.where(), opening_failure(write_ec)));
  }

  std::string reply;
  std::array<char, 4096> chunk;
  for (;;) {
    auto [read_ec, got] = co_await await_asio<void(error_code, std::size_t)>(
        core->strand, [&](auto handler) { core->read_some(asio::buffer(chunk), std::move(handler)); },
        [&] { core->close_transport(); });
    if (read_ec) {
      co_return fail(fmt::format("WebSocket handshake with {} failed: {}", to.where(), opening_failure(read_ec)));
    }
    reply.append(chunk.data(), got);
    Result<std::optional<std::size_t>> head = ws_check_reply(reply, key, to);
    if (!head) co_return fail(head.error());
    if (!*head) continue;
    // Frames the server sent right behind its reply wait for the first receive, and so does a fault among them.
    const std::size_t rest = reply.size() - **head;
    if (rest > 0) {
      const std::span<char> room = core->decoder.prepare(rest);
      std::memcpy(room.data(), reply.data() + **head, rest);
      core->decoder.commit(rest);
      std::optional<std::string> fault = core->decode(core->decoded);
      std::lock_guard lock(core->mu);
      if (!core->queue(core->decoded, fault)) core->close_transport();  // no operation is pending on the socket yet
    }
    co_return core;
  }
}

Task<Result<void>> send_frame(std::shared_ptr<WsCore> core, WsKind kind, std::string payload, std::uint16_t code) {
  if (!core) co_return fail(kWsClosedText);
  std::string frame;
  frame.reserve(payload.size() + 14);
  std::uint32_t mask;
  {
    std::lock_guard lock(core->mu);
    mask = static_cast<std::uint32_t>(core->masks());
  }
  ws_append_frame(frame, kind, payload, mask, code);
  co_return co_await SendOp(std::move(core), std::move(frame), kind == WsKind::close);
}

Task<Result<std::optional<WsMessage>>> receive_from(std::shared_ptr<WsCore> core) {
  if (!core) co_return fail(kWsClosedText);
  co_return co_await ReceiveOp(std::move(core));
}

}  // namespace
}  // namespace detail

WsClient::WsClient(std::shared_ptr<detail::WsCore> core) noexcept : core_(std::move(core)) {}
WsClient::WsClient(WsClient&&) noexcept = default;
WsClient& WsClient::operator=(WsClient&& other) noexcept {
  if (this != &other) {
    close();
    core_ = std::move(other.core_);
  }
  return *this;
}
WsClient::~WsClient() { close(); }

void WsClient::close() {
  if (core_) std::exchange(core_, nullptr)->close_now();
}

Task<Result<WsClient>> WsClient::connect(std::string url, WsOptions options) {
  Result<WsAddress> address = ws_parse_address(url);
  if (!address) co_return fail(address.error());
  const std::string where = address->where();
  const auto limit = options.connect_timeout;
  auto opened = co_await with_timeout(limit, detail::open(std::move(*address), std::move(options)));
  if (!opened) co_return fail(fmt::format("WebSocket connect to {} timed out after {} ms", where, limit.count()));
  if (!*opened) co_return fail(opened->error());
  co_return WsClient(std::move(opened->value()));
}

Task<Result<void>> WsClient::send_text(std::string text) {
  return detail::send_frame(core_, WsKind::text, std::move(text), 0);
}
Task<Result<void>> WsClient::send_binary(std::string data) {
  return detail::send_frame(core_, WsKind::binary, std::move(data), 0);
}
Task<Result<void>> WsClient::send_ping(std::string payload) {
  return detail::send_frame(core_, WsKind::ping, std::move(payload), 0);
}
Task<Result<void>> WsClient::send_pong(std::string payload) {
  return detail::send_frame(core_, WsKind::pong, std::move(payload), 0);
}
Task<Result<void>> WsClient::send_close(std::uint16_t code, std::string reason) {
  return detail::send_frame(core_, WsKind::close, std::move(reason), code);
}
Task<Result<std::optional<WsMessage>>> WsClient::receive() { return detail::receive_from(core_); }

std::size_t ws_live_connections() noexcept { return live_cores.load(); }

}  // namespace dk
