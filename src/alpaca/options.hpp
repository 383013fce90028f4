#pragma once
// What the Alpaca code takes from outside that tests replace: the three hosts (Alpaca's own, fixed here), an extra
// CA for a loopback peer, the time limit of a request, and the trade stream's stop, which another subsystem owns
// and the application wires in.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "brokers/alpaca_names.hpp"
#include "core/context.hpp"

namespace dk {

inline constexpr std::string_view kAlpacaLiveBase = "https://api.alpaca.markets";
inline constexpr std::string_view kAlpacaPaperBase = "https://paper-api.alpaca.markets";

struct AlpacaOptions {
  // Origins without a trailing slash.
  std::string live_base{kAlpacaLiveBase};
  std::string paper_base{kAlpacaPaperBase};
  std::string data_base{kAlpacaDataBase};
  // A PEM file trusted besides the system store; empty in the program.
  std::string extra_ca_file;
  // The whole exchange of one request: connecting, sending, the reply and its body.
  std::chrono::milliseconds timeout{15'000};
  // Stops the running trade stream (alpaca_disconnect); nothing until the application wires the stream's stop.
  std::function<void()> stop_stream = [] {};
};

// A copy of the context's options.
AlpacaOptions alpaca_options(Context& ctx);
// Replaces them; a default-constructed AlpacaOptions puts the program's back.
void set_alpaca_options(Context& ctx, AlpacaOptions options);
// Wires the trade stream's stop (the application, at set-up), keeping the other options.
void set_alpaca_stream_stop(Context& ctx, std::function<void()> stop);

}  // namespace dk
