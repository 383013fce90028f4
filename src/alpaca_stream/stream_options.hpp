#pragma once
// What the Alpaca trade stream takes from outside that tests replace: the stream's address and an extra CA, the
// limits of one link (connecting, our pings, the idle limit), the back-off, the steady clock of the trade throttle
// and the back-off, and the wait itself. The program runs with the defaults.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "runtime/reconnect_policy.hpp"
#include "runtime/task.hpp"

namespace dk {

inline constexpr std::string_view kAlpacaStreamUrl = "wss://stream.data.alpaca.markets/v2/iex";

struct AlpacaStreamOptions {
  // The IEX trade stream; paper and live keys both log in here.
  std::string url{kAlpacaStreamUrl};
  // A PEM file trusted besides the system store; empty in the program.
  std::string extra_ca_file;
  // Name look-up, TCP, TLS and the upgrade together.
  std::chrono::milliseconds connect_limit{15'000};
  // We ping this often, so a quiet feed (a ticker without trades) still hears from the peer.
  std::chrono::milliseconds ping_interval{10'000};
  // A link that has received nothing (not even a pong) for this long is dead: it ends and reconnects.
  std::chrono::milliseconds idle_limit{30'000};
  ReconnectOptions backoff = ReconnectPolicy::streams();
  // Read once when a connection attempt starts, once when a link ends and once per trade that reaches the throttle.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  // The wait between two links (tests record the delay and shorten it).
  std::function<Task<void>(std::chrono::milliseconds)> wait;
};

AlpacaStreamOptions alpaca_stream_options(Context& ctx);
// Replaces them; a default-constructed AlpacaStreamOptions puts the program's back.
void set_alpaca_stream_options(Context& ctx, AlpacaStreamOptions options);

}  // namespace dk
