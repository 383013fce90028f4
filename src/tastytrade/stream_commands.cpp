/*
 * Registers the page's streaming commands on the router, each a thin lambda that forwards to the
 * watch, chart, options or history functions. Each command names its arguments with arg<> and
 * requests the app handle where the forwarded call needs it.
 */
#include "tastytrade/stream_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tastytrade/candle_history.hpp"
#include "tastytrade/options_stream.hpp"
#include "tastytrade/quote_streamer.hpp"

namespace dk {

void register_tasty_stream_commands(CommandRouter& router, Context& ctx) {
  // The lambdas hold this raw pointer, so ctx must outlive every use of these commands by the
  // router.
  Context* c = &ctx;
  using Text = std::string;
  using Texts = std::vector<std::string>;
  router.add(command(
      "tasty_watch",
      [c](AppHandle& app, Texts symbols) -> Result<void> {
        tasty_set_watch(*c, app, std::move(symbols));
        return {};
      },
      app_handle(), arg<Texts>("symbols")));
  router.add(command(
      "tasty_stream_start",
      [c](AppHandle& app, const Text& symbol) -> Result<void> {
        tasty_chart_add(*c, app, symbol);
        return {};
      },
      app_handle(), arg<Text>("symbol")));
  router.add(command(
      "tasty_stream_stop",
      [c](std::optional<Text> symbol) -> Result<void> {
        // An absent symbol is passed on as nullopt; what that removes is decided by
        // tasty_chart_remove.
        tasty_chart_remove(*c, std::move(symbol));
        return {};
      },
      arg<std::optional<Text>>("symbol")));
  router.add(command(
      "tasty_stream_shutdown",
      [c](AppHandle& app) -> Result<void> {
        tasty_stream_close(*c, app);
        return {};
      },
      app_handle()));
  router.add(command(
      "tasty_options_stream",
      [c](AppHandle& app, Texts symbols) -> Result<void> {
        tasty_options_set_symbols(*c, app, std::move(symbols));
        return {};
      },
      app_handle(), arg<Texts>("symbols")));
  router.add(command("tasty_options_stream_stop", [c]() -> Result<void> {
    tasty_options_stream_stop(*c);
    return {};
  }));
  // The only async command: tasty_history's task is handed to the router rather than awaited here,
  // and hours is passed through unchanged, absent or not.
  router.add(async_command(
      "tasty_history",
      [c](Text symbol, std::optional<std::int64_t> hours) { return tasty_history(*c, std::move(symbol), hours); },
      arg<Text>("symbol"), arg<std::optional<std::int64_t>>("hours")));
}

}  // namespace dk
