/*
 * Registers four page commands on the router. The lambdas capture the Context by pointer, so the
 * Context must outlive the router's use of them. The stream start answers at once while the others
 * return bars, a search or the Polygon probe.
 */
#include "marketdata/live_commands.hpp"

#include <string>
#include <utility>
#include <vector>

#include "marketdata/live_bars.hpp"
#include "marketdata/live_stream.hpp"
#include "marketdata/polygon_probe.hpp"
#include "marketdata/symbol_search.hpp"

namespace dk {

void register_live_commands(CommandRouter& router, Context& ctx) {
  Context* c = &ctx;
  using Text = std::string;
  using Texts = std::vector<std::string>;
  router.add(command(
      "databento_stream_start",
      [c](AppHandle& app, Texts symbols) -> Result<void> {
        // The page list is filtered first, and an empty result only stops the running stream.
        databento_start_live(*c, app, live_stream_symbols(std::move(symbols)));
        return {};
      },
      app_handle(), arg<Texts>("symbols")));
  router.add(command(
      "databento_recent_bars",
      [c](const Text& symbol) -> Result<std::vector<Candle>> { return databento_live_bars(*c).recent(symbol); },
      arg<Text>("symbol")));
  router.add(async_command(
      "search_symbols", [c](Text query) { return search_symbols(*c, std::move(query)); }, arg<Text>("query")));
  router.add(async_command("probe_polygon", [c] { return probe_polygon(*c); }));
}

}  // namespace dk
