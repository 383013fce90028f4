#pragma once
// The live gateway's address and the live stream's limits; tests point it at loopback and shrink the waits. The
// clocks are the market-data ones (MarketDataOptions).
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.hpp"

namespace dk {

inline constexpr std::string_view kLiveGatewayHost = "glbx-mdp3.lsg.databento.com";
inline constexpr std::uint16_t kLiveGatewayPort = 13000;

struct LiveOptions {
  std::string host{kLiveGatewayHost};
  std::uint16_t port = kLiveGatewayPort;
  std::chrono::milliseconds connect_timeout{10'000};
  // From the connection until the gateway accepts the log-in.
  std::chrono::milliseconds login_timeout{30'000};
  // The gateway sends a heartbeat every 30 s when it has nothing else to send.
  std::chrono::milliseconds silence_timeout{35'000};
  // The back-off waits are logged as they are and slept multiplied by this.
  double backoff_scale = 1.0;
};

inline LiveOptions live_options(Context& ctx) { return ctx.slot<Guarded<LiveOptions>>().get(); }
inline void set_live_options(Context& ctx, LiveOptions options) {
  ctx.slot<Guarded<LiveOptions>>().set(std::move(options));
}

}  // namespace dk
