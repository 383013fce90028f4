/*
 * Registers the load_history and load_daily router commands. Each forwards the page's symbol,
 * optional count and optional source choice to its route. The AI options' bar fetch is pointed at
 * Databento's fetch_ohlcv through an adapter from epoch seconds.
 */
#include "history/commands.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "ai/ai_options.hpp"
#include "history/daily_route.hpp"
#include "history/minute_route.hpp"
#include "marketdata/ohlcv_fetch.hpp"

namespace dk {
namespace {

// start and end are whole seconds since the Unix epoch, turned into system_clock time points.
BarsTask backtest_bars(Context& ctx, std::int64_t start, std::int64_t end, std::string symbol) {
  using std::chrono::seconds;
  return fetch_ohlcv(ctx, std::move(symbol), BarTime(seconds(start)), BarTime(seconds(end)));
}

}  // namespace

void register_history_commands(CommandRouter& router, Context& ctx) {
  // The commands keep only this pointer, so the context must outlive the router's commands.
  Context* c = &ctx;
  using Text = std::string;
  using Count = std::optional<std::uint32_t>;
  router.add(async_command(
      "load_history",
      [c](Text symbol, Count days, std::optional<Text> via) {
        return load_history(*c, std::move(symbol), days, std::move(via));
      },
      arg<Text>("symbol"), arg<Count>("days"), arg<std::optional<Text>>("via")));
  router.add(async_command(
      "load_daily",
      [c](Text symbol, Count years, std::optional<Text> via) {
        return load_daily(*c, std::move(symbol), years, std::move(via));
      },
      arg<Text>("symbol"), arg<Count>("years"), arg<std::optional<Text>>("via")));

  // This is a read-modify-write, so every other AI option set before registration is kept and only
  // fetch_ohlcv is replaced.
  AiOptions ai = ai_options(ctx);
  ai.fetch_ohlcv = &backtest_bars;
  set_ai_options(ctx, std::move(ai));
}

}  // namespace dk
