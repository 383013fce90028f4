#pragma once
// What the Kraken code takes from outside that tests replace: Kraken's hosts (the vendor's own, https), an extra CA
// for a loopback peer, the millisecond clock of nonces and of the daily bars' "today", and the request time-out.
// The program runs with the defaults.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "brokers/kraken_clock.hpp"
#include "core/context.hpp"

namespace dk {

inline constexpr std::string_view kKrakenFuturesBase = "https://futures.kraken.com";
inline constexpr std::string_view kKrakenDemoFuturesBase = "https://demo-futures.kraken.com";
inline constexpr std::string_view kKrakenSpotBase = "https://api.kraken.com";
// The signed futures interface sits under this path on both futures hosts.
inline constexpr std::string_view kKrakenSignedPrefix = "/derivatives";
inline constexpr std::string_view kKrakenLog = "kraken";

struct KrakenOptions {
  // Origins without a trailing slash. The live futures host also serves the public charts.
  std::string futures_base{kKrakenFuturesBase};
  std::string demo_futures_base{kKrakenDemoFuturesBase};
  std::string spot_base{kKrakenSpotBase};
  // A PEM file trusted besides the system store; empty in the program.
  std::string extra_ca_file;
  // Milliseconds since the Unix epoch (wall clock).
  MsClock now_ms;
  // The whole exchange of one request, body included.
  std::chrono::milliseconds request_timeout{15'000};
};

// A copy of the context's options (the wall clock filled in when none was set).
KrakenOptions kraken_options(Context& ctx);
// Replaces them; a default-constructed KrakenOptions puts the program's back.
void set_kraken_options(Context& ctx, KrakenOptions options);

}  // namespace dk
