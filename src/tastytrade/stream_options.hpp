#pragma once
// The timing of the dxlink streams, in one place so that tests can run them scaled: keep-alive, watchdog, the
// limits on connecting and on authorisation, the supervisors' back-off, the history budget and read gaps, the
// token lifetime and the wall clock. The program runs with the defaults.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>

#include "core/context.hpp"
#include "runtime/reconnect_policy.hpp"

namespace dk {

struct TastyStreamOptions {
  std::chrono::milliseconds keepalive{25'000};
  // A keep-alive tick that finds no frame for longer than this ends the session.
  std::chrono::milliseconds idle_limit{90'000};
  // Name look-up, TCP, TLS and the upgrade together.
  std::chrono::milliseconds connect_limit{15'000};
  // From the connection to AUTHORIZED.
  std::chrono::milliseconds auth_limit{15'000};
  ReconnectOptions backoff = ReconnectPolicy::streams();
  std::chrono::milliseconds history_budget{12'000};
  std::chrono::milliseconds history_wait_before{4'000};
  std::chrono::milliseconds history_wait_after{1'200};
  std::int64_t token_lifetime_s = 43'200;
  // Unix seconds, UTC.
  std::function<std::int64_t()> unix_now = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
  // Tests watch the supervisors' waits here.
  std::function<void(std::chrono::milliseconds)> backoff_seen;
};

TastyStreamOptions tasty_stream_options(Context& ctx);
void set_tasty_stream_options(Context& ctx, TastyStreamOptions options);

}  // namespace dk
