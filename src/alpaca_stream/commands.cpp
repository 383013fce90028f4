#include "alpaca_stream/commands.hpp"

#include <string>
#include <string_view>

#include "alpaca_stream/stream_control.hpp"

namespace dk {

void register_alpaca_stream_commands(CommandRouter& router, Context& ctx) {
  Context* c = &ctx;
  // Only a stock symbol ("stock:AAPL") has Alpaca trades; any other symbol leaves a running feed as it is.
  router.add(command(
      "alpaca_stream_start",
      [c](AppHandle& app, const std::string& symbol) -> Result<void> {
        const std::size_t colon = symbol.find(':');
        if (colon != std::string::npos && std::string_view(symbol).substr(0, colon) == "stock") {
          alpaca_start_stream(*c, app, symbol.substr(colon + 1));
        }
        return {};
      },
      app_handle(), arg<std::string>("symbol")));
  router.add(command("alpaca_stream_stop", [c]() -> Result<void> {
    alpaca_signal_stream_stop(*c);
    return {};
  }));
}

}  // namespace dk
