// The scripted TCP gateway: an accept thread and one thread per connection, each woken by an eventfd on stop.
#include "fakes/tcp_gateway.hpp"
#include "fakes/peer_stream.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace dk::fakes {

// The line and its '\n' go out as one send step with chunk 0, so the whole line is a single write.
GatewayScript& GatewayScript::line(std::string text) {
  text += '\n';
  return bytes(std::move(text));
}

GatewayScript& GatewayScript::bytes(std::string data, std::size_t chunk, std::chrono::milliseconds between) {
  // Each builder appends one step and returns the script for chaining; play runs the steps in this
  // order on the connection's own thread.
  steps_.push_back({.kind = GatewayStep::Kind::send, .bytes = std::move(data), .chunk = chunk, .between = between});
  return *this;
}

GatewayScript& GatewayScript::read_line(std::function<std::string(const std::string&)> answer) {
  steps_.push_back({.kind = GatewayStep::Kind::read_line, .answer = std::move(answer)});
  return *this;
}

// A pause step reuses the `between` field as its length.
GatewayScript& GatewayScript::pause(std::chrono::milliseconds length) {
  steps_.push_back({.kind = GatewayStep::Kind::pause, .between = length});
  return *this;
}

GatewayScript& GatewayScript::call(std::function<void()> action) {
  steps_.push_back({.kind = GatewayStep::Kind::call, .action = std::move(action)});
  return *this;
}

// Silence, close and drop each make play return, so any steps added after them never run.
GatewayScript& GatewayScript::silence() {
  steps_.push_back({.kind = GatewayStep::Kind::silence});
  return *this;
}

GatewayScript& GatewayScript::close() {
  steps_.push_back({.kind = GatewayStep::Kind::close});
  return *this;
}

GatewayScript& GatewayScript::drop() {
  steps_.push_back({.kind = GatewayStep::Kind::drop});
  return *this;
}

namespace {

// The cap on unread client bytes while a read_line looks for its '\n': past 1 MiB with no newline,
// the script ends as if the client had left.
constexpr std::size_t kMaxLine = 1 << 20;

// ready: the descriptor has the events; elapsed: the timeout passed first; stopping: the stop
// eventfd fired or poll failed.
enum class Wait { ready, elapsed, stopping };

}  // namespace

// The scripts, descriptors and port are set in the constructor before any thread starts and are
// read without the lock; connections, stopping and each connection's `seen` are guarded by mu.
struct TcpGateway::Impl {
  struct Connection {
    GatewayConnection seen;
    int fd = -1;
    bool closed = false;
    std::thread thread;
  };

  std::vector<GatewayScript> scripts;
  int listen_fd = -1;
  int stop_fd = -1;
  std::uint16_t port = 0;
  std::thread acceptor;

  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::list<Connection> connections;  // stable addresses for the connection threads
  bool stopping = false;

  // The address's port is left at zero, so the kernel picks a free port, which getsockname then
  // reads back.
  explicit Impl(std::vector<GatewayScript> s) : scripts(std::move(s)) {
    listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listen_fd < 0 || ::bind(listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd, 64) != 0 || ::getsockname(listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      if (listen_fd >= 0) ::close(listen_fd);
      throw std::runtime_error("fake gateway: cannot listen on 127.0.0.1");
    }
    port = ntohs(address.sin_port);
    stop_fd = ::eventfd(0, EFD_CLOEXEC);
    if (stop_fd < 0) {
      ::close(listen_fd);
      throw std::runtime_error("fake gateway: eventfd failed");
    }
    // The acceptor starts only after stop_fd exists, because every wait in it polls that
    // descriptor.
    acceptor = std::thread([this] { accept_loop(); });
  }

  void stop() {
    {
      std::lock_guard lock(mu);
      // The flag makes a second call (the destructor after an explicit stop) return at once.
      if (stopping) return;
      stopping = true;
    }
    const std::uint64_t one = 1;
    // The eventfd counter is never read back, so it stays readable and every later poll in wait
    // returns stopping.
    [[maybe_unused]] const ssize_t ignored = ::write(stop_fd, &one, sizeof one);
    if (acceptor.joinable()) acceptor.join();
    // The list is walked without mu because the acceptor, its only writer, has already been
    // joined.
    for (Connection& connection : connections) {
      if (connection.thread.joinable()) connection.thread.join();
    }
    ::close(listen_fd);
    ::close(stop_fd);
    // The descriptors are closed only after every thread is joined, so no poll can be left
    // watching a closed descriptor.
    changed.notify_all();
  }

  // Waits until `fd` has `events` or the time runs out (forever when negative); stop wins.
  Wait wait(int fd, short events, int timeout_ms) const {
    for (;;) {
      // poll ignores a negative descriptor, which lets pause_for watch only the stop signal; a
      // stop is checked before readiness, so it wins when both are set.
      pollfd watched[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
      const int n = ::poll(watched, 2, timeout_ms);
      if (n < 0) {
        if (errno == EINTR) continue;
        // Any poll failure other than an interruption is treated as a stop.
        return Wait::stopping;
      }
      if (watched[1].revents != 0) return Wait::stopping;
      return n == 0 ? Wait::elapsed : Wait::ready;
    }
  }

  void accept_loop() {
    block_sigpipe();
    for (;;) {
      if (wait(listen_fd, POLLIN, -1) != Wait::ready) return;
      const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept is dropped; the loop polls again.
      if (fd < 0) continue;
      std::lock_guard lock(mu);
      Connection& connection = connections.emplace_back();
      connection.fd = fd;
      // The serial is the list size after the insert, so the first connection is 1; serve uses
      // serial - 1 as the script index.
      connection.seen.serial = connections.size();
      // The thread holds a reference to its list element; std::list keeps that address valid while
      // more connections are added.
      connection.thread = std::thread([this, &connection] { serve(connection); });
      changed.notify_all();
    }
  }

  // The change is applied under mu, so connections() never copies a half-updated record and
  // wait_for_finished is woken to recheck.
  void record(Connection& connection, const auto& change) {
    std::lock_guard lock(mu);
    change(connection.seen);
    changed.notify_all();
  }

  bool send_all(int fd, const char* data, std::size_t size) const {
    while (size > 0) {
      if (wait(fd, POLLOUT, -1) != Wait::ready) return false;
      // The send is non-blocking after the POLLOUT wait; a partial send advances the pointer and
      // loops. With MSG_NOSIGNAL, a peer that has gone yields an error return instead of a signal.
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) continue;
        return false;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  // Reads what the client sent into `pending`; false when it left (or the gateway stops).
  bool receive(int fd, std::string& pending) const {
    if (wait(fd, POLLIN, -1) != Wait::ready) return false;
    char buffer[4096];
    // One recv of at most 4096 bytes; 0 (the client closed) or an error both mean the client left.
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  bool pause_for(std::chrono::milliseconds length) const {
    const auto deadline = std::chrono::steady_clock::now() + length;
    for (;;) {
      // The remaining time is recomputed on every pass; duration_cast truncates, so a leftover
      // below 1 ms ends the pause.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return true;
      // Watches the stop signal only: the connection itself is not read during a pause.
      if (wait(-1, 0, static_cast<int>(left.count())) == Wait::stopping) return false;
    }
  }

  // Plays the script; false when the client left or the gateway stopped before its end.
  bool play(Connection& connection, const GatewayScript& script) {
    const int fd = connection.fd;
    std::string pending;  // bytes from the client not yet taken by a read_line
    for (const GatewayStep& step : script.steps()) {
      switch (step.kind) {
        case GatewayStep::Kind::send: {
          // Chunk 0 means the whole buffer at once. For 10 bytes with chunk 4, the pieces are 4, 4
          // and 2, with a pause before the second and third but none before the first.
          const std::size_t chunk = step.chunk == 0 ? step.bytes.size() : step.chunk;
          for (std::size_t at = 0; at < step.bytes.size(); at += chunk) {
            if (at > 0 && !pause_for(step.between)) return false;
            if (!send_all(fd, step.bytes.data() + at, std::min(chunk, step.bytes.size() - at))) return false;
          }
          break;
        }
        case GatewayStep::Kind::read_line: {
          std::size_t end;
          // Earlier receives may already hold a full line. Bytes after the '\n' stay in pending
          // for the next read_line, or are recorded on close or silence.
          while ((end = pending.find('\n')) == std::string::npos) {
            if (pending.size() > kMaxLine || !receive(fd, pending)) return false;
          }
          std::string line = pending.substr(0, end);
          pending.erase(0, end + 1);
          record(connection, [&](GatewayConnection& seen) { seen.lines.push_back(line); });
          // An empty answer function sends nothing back.
          if (step.answer) {
            const std::string reply = step.answer(line);
            if (!send_all(fd, reply.data(), reply.size())) return false;
          }
          break;
        }
        case GatewayStep::Kind::pause:
          if (!pause_for(step.between)) return false;
          break;
        case GatewayStep::Kind::call:
          // The action runs without mu held, so it may call the gateway's accessors.
          step.action();
          break;
        case GatewayStep::Kind::silence:
          // Bytes already buffered are recorded first; the loop below exits only by returning
          // false, so a silent script always ends with client_left set unless the gateway is
          // stopping.
          record(connection, [&](GatewayConnection& seen) { seen.received += pending; });
          for (;;) {
            std::string more;
            if (!receive(fd, more)) return false;
            record(connection, [&](GatewayConnection& seen) { seen.received += more; });
          }
        case GatewayStep::Kind::close:
          close_in_order(connection, pending);
          return true;
        case GatewayStep::Kind::drop: {
          // Linger on with a zero timeout makes the close in serve send a reset instead of a FIN;
          // unread client bytes are not recorded.
          const linger reset{1, 0};
          ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
          return true;
        }
      }
    }
    // Running out of steps closes in order, just like an explicit close step.
    close_in_order(connection, pending);
    return true;
  }

  // Sends the end of stream, then reads (and records) what the client still sends until it closes too, for a
  // while: closing with unread bytes would reset the connection instead.
  void close_in_order(Connection& connection, std::string& pending) {
    ::shutdown(connection.fd, SHUT_WR);
    // The drain lasts at most two seconds. It stops early on an end of stream, an error, a stop,
    // or a poll that times out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The timeout is clamped to at least 1 ms because a poll given 0 returns at once and a
      // negative value waits forever.
      if (wait(connection.fd, POLLIN, static_cast<int>(std::max<long>(left.count(), 1))) != Wait::ready) break;
      char buffer[4096];
      const ssize_t n = ::recv(connection.fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
    }
    // Everything still in pending, together with what was drained, is appended to received.
    record(connection, [&](GatewayConnection& seen) { seen.received += pending; });
  }

  void serve(Connection& connection) {
    block_sigpipe();
    const std::size_t index = connection.seen.serial - 1;
    bool completed = true;
    // A connection beyond the scripts plays nothing, counts as completed and is closed at once, so
    // client_left stays false.
    if (index < scripts.size()) completed = play(connection, scripts[index]);
    ::close(connection.fd);
    std::lock_guard lock(mu);
    // client_left is set only when play ended early and not because of a stop; the descriptor is
    // already closed when a waiter first sees finished.
    connection.seen.client_left = !completed && !stopping;
    connection.seen.finished = true;
    changed.notify_all();
  }
};

TcpGateway::TcpGateway(std::vector<GatewayScript> scripts) : impl_(std::make_unique<Impl>(std::move(scripts))) {}

// Stop joins every thread before impl_ is destroyed, since those threads still refer to it.
TcpGateway::~TcpGateway() { stop(); }

void TcpGateway::stop() { impl_->stop(); }

std::uint16_t TcpGateway::port() const noexcept { return impl_->port; }

std::size_t TcpGateway::connections_accepted() const {
  std::lock_guard lock(impl_->mu);
  // This counts every accepted connection, including those that have finished.
  return impl_->connections.size();
}

std::vector<GatewayConnection> TcpGateway::connections() const {
  std::lock_guard lock(impl_->mu);
  std::vector<GatewayConnection> out;
  for (const auto& connection : impl_->connections) out.push_back(connection.seen);
  return out;
}

bool TcpGateway::wait_for_finished(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mu);
  // The predicate is rechecked on each notify from accept, record and serve; the call returns
  // false when the limit passes first.
  return impl_->changed.wait_for(lock, limit, [&] {
    return std::count_if(impl_->connections.begin(), impl_->connections.end(),
                         [](const auto& c) { return c.seen.finished; }) >= static_cast<std::ptrdiff_t>(count);
  });
}

}  // namespace dk::fakes
