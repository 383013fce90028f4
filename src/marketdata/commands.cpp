/*
 * Registers the market-data commands on the router, each bound to the context by pointer, so the
 * context must outlive the router; the live commands come from their own registration.
 */
#include "marketdata/commands.hpp"

#include <string>
#include <utility>

#include "marketdata/delta.hpp"
#include "marketdata/latest_bar.hpp"
#include "marketdata/live_commands.hpp"
#include "marketdata/ohlcv_fetch.hpp"

namespace dk {

void register_marketdata_commands(CommandRouter& router, Context& ctx) {
  Context* c = &ctx;
  using Text = std::string;
  router.add(async_command(
      "load_delta", [c](Text symbol) { return load_delta(*c, std::move(symbol)); }, arg<Text>("symbol")));
  router.add(async_command("probe_databento", [c] { return probe_databento(*c); }));
  router.add(async_command(
      "latest_bar", [c](Text symbol) { return latest_bar_lookup(*c, std::move(symbol)); }, arg<Text>("symbol")));
  register_live_commands(router, ctx);
}

}  // namespace dk
