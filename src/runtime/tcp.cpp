// TCP over Asio. A stream keeps its own read buffer, filled by one socket read at a time that is never cancelled
// by an aborted reader: bytes that arrive for a reader that is gone wait for the next one.
#include "runtime/tcp.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <vector>

#include "runtime/async_mutex.hpp"
#include "runtime/asio_bridge.hpp"
#include "runtime/timer.hpp"

namespace dk {

using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace detail {

// Each socket read asks for up to this many bytes, and pump() grows the buffer to this size once.
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr const char* kStreamClosed = "the stream is closed";
constexpr const char* kListenerClosed = "the listener is closed";

// The shared state of one connection. TcpStream, each Read and each pending Asio handler hold it
// by shared_ptr, so it lives until the last handler has run, even after the TcpStream is gone.
// Read state is touched only on the strand.
struct StreamCore : std::enable_shared_from_this<StreamCore> {
  // One waiting read. `out` is the caller's buffer, and bytes are copied into it only while the
  // waiter still waits.
  struct Reader {
    Waiter waiter;
    std::span<char> out;
    std::size_t* got;    // these point into the reader's frame: written only through waiter.complete()
    std::string* error;
  };

  explicit StreamCore(asio::io_context& io) : strand(asio::make_strand(io)), socket(strand) {}

  Strand strand;
  tcp::socket socket;
  // Serialises write_all calls, so each write goes out whole and writes from different tasks never
  // interleave.
  AsyncMutex write_lock;
  // Atomic because close_stream() sets it on the caller's thread while strand code reads it.
  std::atomic<bool> closed{false};

  // Touched on the strand only.
  std::vector<char> buffer;
  // Unread bytes are buffer[head, tail). When head == tail the buffer is empty.
  std::size_t head = 0;
  std::size_t tail = 0;
  // True while an async_read_some is outstanding. At most one is outstanding at a time.
  bool reading = false;
  error_code read_error;  // sticky: end of stream or failure
  std::optional<Reader> reader;
  // Set when a write is aborted. From then on write_all refuses to write.
  bool write_broken = false;

  // The checks run in this order for a reason. A second reader is refused even when bytes are
  // buffered. Buffered bytes are served before a sticky error, so data that arrived before the end
  // of the stream is delivered first. For example, with 10 bytes buffered and read_error == eof,
  // this read gets 10 and the next read gets 0.
  void start_read(Reader next) {
    if (reader) {
      fail_reader(next, asio::error::in_progress);
    } else if (head < tail) {
      serve(next);
    } else if (read_error) {
      fail_reader(next, read_error);
    } else if (closed) {
      fail_reader(next, asio::error::operation_aborted);
    } else {
      reader = std::move(next);
      pump();
    }
  }

  // Only the matching waiter is dropped, so a late stop from an earlier Read cannot remove a newer
  // reader. The socket read keeps running, and its bytes stay buffered.
  void cancel_read(const Waiter& waiter) {
    if (reader && reader->waiter.same_as(waiter)) reader.reset();
  }

  // Starts a socket read unless one is already outstanding. In that case a new reader simply waits
  // for the running read.
  void pump() {
    if (reading) return;
    // Rewinding is harmless because pump() is called only when head == tail, so no unread byte is
    // lost.
    head = tail = 0;
    if (buffer.size() < kReadChunk) buffer.resize(kReadChunk);
    reading = true;
    // The handler holds shared_from_this(), which keeps the core alive until the read completes,
    // even after close.
    socket.async_read_some(asio::buffer(buffer.data(), buffer.size()),
                           asio::bind_executor(strand, [self = shared_from_this()](error_code ec, std::size_t n) {
                             self->on_read(ec, n);
                           }));
  }

  void on_read(error_code ec, std::size_t n) {
    reading = false;
    if (!ec) {
      tail += n;
    } else if (ec != asio::error::operation_aborted || closed) {
      read_error = ec;
    }  // else: cancelled without a close (nothing does that today): read again below if someone waits
    // With no one waiting, the bytes stay buffered and no new read is started until start_read()
    // is called.
    if (!reader) return;
    Reader next = std::move(*reader);
    reader.reset();
    if (head < tail) {
      serve(next);
    } else if (read_error) {
      fail_reader(next, read_error);
    } else {
      // There is no data and no error yet, so the reader is put back and waits on a new socket
      // read.
      reader = std::move(next);
      pump();
    }
  }

  // Copies at most the reader's span. For example, with 100 bytes buffered and a 30-byte span, 30
  // bytes are copied, head advances by 30, and 70 bytes wait for the next read.
  void serve(Reader& next) {
    const std::size_t n = std::min(next.out.size(), tail - head);
    const bool taken = next.waiter.complete([&] {
      std::memcpy(next.out.data(), buffer.data() + head, n);
      *next.got = n;
    });
    if (taken) head += n;  // else the reader was aborted: the bytes stay for the next one
  }

  // End of stream is reported as a successful read of 0 bytes, not as an error.
  void fail_reader(Reader& next, error_code ec) const {
    if (ec == asio::error::eof) {
      next.waiter.complete([&] { *next.got = 0; });
      return;
    }
    // closed is tested first, so any failure after a close reads "the stream is closed", whatever
    // the error code.
    std::string text = closed                               ? std::string(kStreamClosed)
                       : ec == asio::error::in_progress     ? std::string("another read is already waiting on this stream")
                       : ec == asio::error::operation_aborted ? std::string(kStreamClosed)
                                                             : fmt::format("read failed: {}", ec.message());
    next.waiter.complete([&] { *next.error = std::move(text); });
  }

  // Closing the socket ends its pending Asio operations with an error. Errors from close itself
  // are ignored.
  void close_now() {
    error_code ignored;
    socket.close(ignored);
  }
};

struct ListenerCore {
  explicit ListenerCore(asio::io_context& io) : strand(asio::make_strand(io)), acceptor(strand) {}
  Strand strand;
  tcp::acceptor acceptor;
  // The port actually bound, read back after bind, so port 0 reports the port that was chosen.
  std::uint16_t port = 0;
  std::atomic<bool> closed{false};
};

namespace {

// closed is set at once so strand code sees it. The socket itself is closed on the strand, where
// it is used. The strand is copied out first because `core` is moved into the lambda in the same
// call.
void close_stream(std::shared_ptr<StreamCore> core) {
  core->closed = true;
  Strand strand = core->strand;
  asio::post(strand, [core = std::move(core)] { core->close_now(); });
}

void close_listener(std::shared_ptr<ListenerCore> core) {
  core->closed = true;
  Strand strand = core->strand;
  asio::post(strand, [core = std::move(core)] {
    error_code ignored;
    core->acceptor.close(ignored);
  });
}

// Turns off Nagle's algorithm so small writes are sent at once. A failure to set it is ignored.
void set_no_delay(tcp::socket& socket) {
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
}

// A name look-up that lets its waiter go at once when aborted. Asio runs getaddrinfo on a thread of its own that a
// cancel cannot interrupt, so a wait that held the frame until the look-up ended would stretch a connect time-out
// by as long as a slow name server takes; here the look-up finishes on its own and its late answer is dropped.
class ResolveOp : public AwaitableBase {
 public:
  using Outcome = std::pair<error_code, std::vector<tcp::endpoint>>;

  ResolveOp(std::string host, std::uint16_t port) : host_(std::move(host)), port_(port) {}
  bool await_ready() const noexcept { return false; }
  template <class P>
  bool await_suspend(std::coroutine_handle<P> at) {
    return suspend_alone(at, *this);
  }
  Outcome await_resume() { return std::move(outcome_); }

  void start_wait(Waiter waiter) {
    // The resolver gets its own strand. The handler holds the shared_ptr, so the resolver lives
    // until its answer arrives even after this op is gone. The op keeps only a weak_ptr.
    auto resolver = std::make_shared<tcp::resolver>(make_strand());
    resolver_ = resolver;
    resolver->async_resolve(host_, std::to_string(port_),
                            [resolver, waiter = std::move(waiter), out = &outcome_](
                                error_code ec, const tcp::resolver::results_type& results) {
                              std::vector<tcp::endpoint> endpoints;
                              for (const auto& entry : results) endpoints.push_back(entry.endpoint());
                              // `out` is in the waiting frame: written only while it still waits.
                              waiter.complete([&] { *out = Outcome{ec, std::move(endpoints)}; });
                            });
  }
  // The weak_ptr is empty once the look-up has finished. Otherwise the cancel is run on the
  // resolver's own executor.
  void stop_wait() {
    if (auto resolver = resolver_.lock()) {
      asio::post(resolver->get_executor(), [resolver] { resolver->cancel(); });
    }
  }

 private:
  std::string host_;
  std::uint16_t port_;
  std::weak_ptr<tcp::resolver> resolver_;
  Outcome outcome_;
};

Task<Result<std::shared_ptr<StreamCore>>> connect_attempt(std::string host, std::uint16_t port) {
  auto core = std::make_shared<StreamCore>(io_context());
  std::vector<tcp::endpoint> endpoints;
  error_code ec;
  const asio::ip::address address = asio::ip::make_address(host, ec);
  if (!ec) {
    endpoints.emplace_back(address, port);
  } else {
    auto [resolve_ec, resolved] = co_await ResolveOp(host, port);
    if (resolve_ec) co_return fail(fmt::format("could not resolve {}: {}", host, resolve_ec.message()));
    if (resolved.empty()) co_return fail(fmt::format("could not resolve {}: no addresses", host));
    endpoints = std::move(resolved);
  }
  // The last callable closes the socket, which ends a pending async_connect with an error.
  auto [connect_ec, endpoint] = co_await await_asio<void(error_code, tcp::endpoint)>(
      core->strand, [&](auto handler) { asio::async_connect(core->socket, endpoints, std::move(handler)); },
      [&] { core->close_now(); });
  if (connect_ec == asio::error::connection_refused) {
    co_return fail(fmt::format("connection to {}:{} refused", host, port));
  }
  if (connect_ec) co_return fail(fmt::format("could not connect to {}:{}: {}", host, port, connect_ec.message()));
  set_no_delay(core->socket);
  co_return core;
}

// The Task keeps its own reference to the core, so it may outlive the TcpStream. The buffer still
// must not.
Task<Result<std::size_t>> read_some(std::shared_ptr<StreamCore> core, std::span<char> buffer) {
  co_return co_await TcpStream::Read(std::move(core), buffer);
}

Task<Result<void>> write_all(std::shared_ptr<StreamCore> core, std::string_view data) {
  if (!core) co_return fail(kStreamClosed);
  // Empty data succeeds without taking the lock or touching the socket.
  if (data.empty()) co_return Result<void>();
  // The guard is held until the coroutine returns, which queues whole writes one after another.
  const AsyncMutex::Guard turn = co_await core->write_lock.lock();
  const char* refusal = nullptr;
  const auto [ec, written] = co_await await_asio<void(error_code, std::size_t)>(
      core->strand,
      [&](auto handler) {
        // closed and write_broken are checked on the strand, just before the write would start.
        if (core->closed) {
          refusal = kStreamClosed;
        } else if (core->write_broken) {
          refusal = "the stream cannot be written after an interrupted write";
        } else {
          asio::async_write(core->socket, asio::buffer(data), std::move(handler));
          return;
        }
        // A refused write completes at once with no error and zero bytes. `refusal` is what tells
        // it apart from a real write.
        handler(error_code(), std::size_t{0});
      },
      [&] { core->write_broken = true; });  // the slot stops the write; part of it may have gone out
  if (refusal != nullptr) co_return fail(refusal);
  if (ec) co_return fail(core->closed ? std::string(kStreamClosed) : fmt::format("write failed: {}", ec.message()));
  (void)written;
  co_return Result<void>();
}

// Each accept builds a fresh stream core on its own strand. The acceptor itself runs on the
// listener's strand.
Task<Result<std::shared_ptr<StreamCore>>> accept(std::shared_ptr<ListenerCore> core) {
  if (!core) co_return fail(kListenerClosed);
  auto stream = std::make_shared<StreamCore>(io_context());
  const auto [ec] = co_await await_asio<void(error_code)>(
      core->strand, [&](auto handler) { core->acceptor.async_accept(stream->socket, std::move(handler)); });
  // An error after close() is reported as "the listener is closed" instead of the Asio message.
  if (ec) co_return fail(core->closed ? std::string(kListenerClosed) : fmt::format("accept failed: {}", ec.message()));
  set_no_delay(stream->socket);
  co_return stream;
}

}  // namespace
}  // namespace detail

TcpStream::TcpStream(std::shared_ptr<detail::StreamCore> core) noexcept : core_(std::move(core)) {}
TcpStream::TcpStream(TcpStream&&) noexcept = default;
// The stream being replaced is closed first, so operations still pending on it fail with "the
// stream is closed".
TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  if (this != &other) {
    close();
    core_ = std::move(other.core_);
  }
  return *this;
}
TcpStream::~TcpStream() { close(); }

// Afterwards core_ is null, so is_open() is false, and later writes and reads fail with "the
// stream is closed".
void TcpStream::close() {
  if (core_) detail::close_stream(std::move(core_));
  core_.reset();
}

Task<Result<TcpStream>> TcpStream::connect(std::string host, std::uint16_t port, std::chrono::nanoseconds timeout) {
  // An empty name would make the look-up pick a local address on its own.
  if (host.empty()) co_return fail(fmt::format("cannot connect to port {}: no host given", port));
  // with_timeout wraps the whole attempt, so the look-up and the connect share one time limit. It
  // yields an empty result when time runs out.
  auto attempt = co_await with_timeout(timeout, detail::connect_attempt(host, port));
  if (!attempt) {
    // duration_cast truncates. For example, 2'500'000'000 ns is reported as 2500 ms, and 1'500'000
    // ns as 1 ms.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    co_return fail(fmt::format("connection to {}:{} timed out after {} ms", host, port, ms));
  }
  if (!*attempt) co_return fail(attempt->error());
  co_return TcpStream(std::move(attempt->value()));
}

Task<Result<std::size_t>> TcpStream::read_some(std::span<char> buffer) {
  // An empty buffer is refused because a result of 0 bytes must mean end of stream.
  if (buffer.empty()) throw std::invalid_argument("read_some needs a non-empty buffer");
  return detail::read_some(core_, buffer);
}

TcpStream::Read TcpStream::read(std::span<char> buffer) {
  if (buffer.empty()) throw std::invalid_argument("read needs a non-empty buffer");
  return Read(core_, buffer);
}

TcpStream::Read::Read(std::shared_ptr<detail::StreamCore> core, std::span<char> out) noexcept
    : core_(std::move(core)), out_(out) {}
TcpStream::Read::Read(Read&&) noexcept = default;
TcpStream::Read::~Read() = default;

// Without a core, the wait completes at once with the closed error. Otherwise a copy of the waiter
// is kept for stop_wait(), and the request is posted to the strand with pointers to got_ and
// error_.
void TcpStream::Read::start_wait(detail::Waiter waiter) {
  if (!core_) {
    waiter.complete([&] { error_ = detail::kStreamClosed; });
    return;
  }
  waiter_ = waiter;
  asio::post(core_->strand,
             [core = core_, next = detail::StreamCore::Reader{std::move(waiter), out_, &got_, &error_}]() mutable {
               core->start_read(next);
             });
}

// If the read has already completed, cancel_read() finds no matching waiter and does nothing.
void TcpStream::Read::stop_wait() {
  if (!core_ || !waiter_) return;
  asio::post(core_->strand, [core = core_, waiter = waiter_] { core->cancel_read(waiter); });
}

Result<std::size_t> TcpStream::Read::await_resume() {
  // Any error text wins. Otherwise got_ is the byte count, where 0 means end of stream.
  if (!error_.empty()) return fail(std::move(error_));
  return got_;
}

Task<Result<void>> TcpStream::write_all(std::string_view data) { return detail::write_all(core_, data); }

TcpListener::TcpListener(std::shared_ptr<detail::ListenerCore> core) noexcept : core_(std::move(core)) {}
TcpListener::TcpListener(TcpListener&&) noexcept = default;
TcpListener& TcpListener::operator=(TcpListener&& other) noexcept {
  if (this != &other) {
    close();
    core_ = std::move(other.core_);
  }
  return *this;
}
TcpListener::~TcpListener() { close(); }

void TcpListener::close() {
  if (core_) detail::close_listener(std::move(core_));
  core_.reset();
}

// Returns 0 once the listener is closed or was never bound.
std::uint16_t TcpListener::local_port() const noexcept { return core_ ? core_->port : 0; }

// Only literal IP addresses are accepted, with no name look-up. The steps share one error code, so
// the first failure skips all later steps. reuse_address is set before bind.
Result<TcpListener> TcpListener::bind(std::string address, std::uint16_t port) {
  error_code ec;
  const asio::ip::address ip = asio::ip::make_address(address, ec);
  if (ec) return fail(fmt::format("cannot listen on {}: not an IP address", address));
  auto core = std::make_shared<detail::ListenerCore>(io_context());
  const tcp::endpoint endpoint(ip, port);
  core->acceptor.open(endpoint.protocol(), ec);
  if (!ec) core->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) core->acceptor.bind(endpoint, ec);
  if (!ec) core->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) core->port = core->acceptor.local_endpoint(ec).port();
  if (ec) return fail(fmt::format("cannot listen on {}:{}: {}", address, port, ec.message()));
  return TcpListener(std::move(core));
}

// The Task gets its own copy of core_, so the listener state stays alive while an accept is
// pending.
Task<Result<TcpStream>> TcpListener::accept() { return accept_into_stream(core_); }

Task<Result<TcpStream>> TcpListener::accept_into_stream(std::shared_ptr<detail::ListenerCore> core) {
  auto accepted = co_await detail::accept(std::move(core));
  if (!accepted) co_return fail(accepted.error());
  co_return TcpStream(std::move(accepted.value()));
}

}  // namespace dk
