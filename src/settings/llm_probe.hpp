#pragma once
// Finds a local language-model server when no address is configured: the first loopback port of a short list that
// accepts a TCP connection. The answer, found or not, is reused for a few seconds so that frequent callers probe
// rarely. Blocks the calling thread while it probes (at most one time-out per port): tasks call it through
// run_blocking. The options and the cached answer are the context's.
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/context.hpp"

namespace dk {

struct LlmProbeOptions {
  std::vector<std::uint16_t> ports{8767, 11434, 1234, 8080};
  std::chrono::milliseconds connect_timeout{150};
  // An answer is reused while fewer than this many whole seconds have passed since its probe.
  std::chrono::seconds reuse_for{8};
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

struct LlmProbeAnswer {
  bool found = false;
  // The accepting port; when none accepted, the last port tried (then not used).
  std::uint16_t port = 0;
};

// The cached answer while it is fresh, else a new probe (cached in turn).
LlmProbeAnswer llm_probe(Context& ctx);

// Replaces the ports, time-out, reuse time and clock, and forgets the cached answer (tests).
void set_llm_probe_options(Context& ctx, LlmProbeOptions options);

// One connect to 127.0.0.1:port within the time-out; the connection is closed at once without sending anything.
bool loopback_accepts(std::uint16_t port, std::chrono::milliseconds timeout);

}  // namespace dk
