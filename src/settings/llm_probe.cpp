/*
 * Probes loopback ports for a language-model server and caches the answer in a ProbeSlot held by
 * the context. llm_probe reads the options and the cache under the slot's mutex, releases the lock
 * for the connects, then stores the new answer.
 */
#include "settings/llm_probe.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>

namespace dk {
namespace {

// LlmProbeCache and the options behind their own lock; never held during a probe.
struct ProbeSlot {
  std::mutex mutex;
  // Shared so that a running probe keeps the options it copied even when set_llm_probe_options
  // replaces them.
  std::shared_ptr<const LlmProbeOptions> options = std::make_shared<LlmProbeOptions>();
  std::optional<std::chrono::steady_clock::time_point> probed_at;
  LlmProbeAnswer answer;
};

}  // namespace

bool loopback_accepts(std::uint16_t port, std::chrono::milliseconds timeout) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool accepted = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    accepted = true;
  } else if (errno == EINPROGRESS) {
    // The socket is non-blocking, so a pending connect is bounded by this poll; a retry after
    // EINTR waits the full time-out again.
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready > 0) {
      int error = 0;
      socklen_t len = sizeof error;
      // Writability alone does not mean success; SO_ERROR carries the result of the connect.
      accepted = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
    }
  }
  ::close(fd);
  return accepted;
}

LlmProbeAnswer llm_probe(Context& ctx) {
  ProbeSlot& s = ctx.slot<ProbeSlot>();
  std::shared_ptr<const LlmProbeOptions> options;
  {
    std::lock_guard lock(s.mutex);
    options = s.options;
    if (s.probed_at) {
      // Truncation to whole seconds means 7.9 s counts as 7, so the answer is still reused with
      // the default of 8.
      const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(options->now() - *s.probed_at);
      if (elapsed < options->reuse_for) return s.answer;
    }
  }
  LlmProbeAnswer answer;
  for (std::uint16_t port : options->ports) {
    answer.port = port;
    if (loopback_accepts(port, options->connect_timeout)) {
      answer.found = true;
      break;
    }
  }
  // Callers that both found the cache stale each run a probe, and the last one to store its answer
  // wins.
  std::lock_guard lock(s.mutex);
  s.probed_at = options->now();
  s.answer = answer;
  return answer;
}

void set_llm_probe_options(Context& ctx, LlmProbeOptions options) {
  ProbeSlot& s = ctx.slot<ProbeSlot>();
  std::lock_guard lock(s.mutex);
  s.options = std::make_shared<const LlmProbeOptions>(std::move(options));
  s.probed_at.reset();
  s.answer = {};
}

}  // namespace dk
