/*
 * Wires every subsystem into one back end. register_all_commands enters each subsystem's commands
 * into the router, then fills the cross-subsystem links: the broker operations for market data and
 * history, and the Alpaca stream's key source and stop. The exit hooks and the set-up steps are
 * listed here in their running order. Every link and hook captures the context by pointer, so the
 * context must outlive the router, the links and the hooks.
 */
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "ai/commands.hpp"
#include "alpaca/commands.hpp"
#include "alpaca/creds.hpp"
#include "alpaca/options.hpp"
#include "alpaca/rest_client.hpp"
#include "alpaca_stream/commands.hpp"
#include "alpaca_stream/stream_control.hpp"
#include "alpaca_stream/stream_slot.hpp"
#include "app/backend.hpp"
#include "coinbase/commands.hpp"
#include "events/commands.hpp"
#include "history/commands.hpp"
#include "history/history_sources.hpp"
#include "kraken/charts.hpp"
#include "kraken/commands.hpp"
#include "kraken_book/commands.hpp"
#include "llm_runtime/commands.hpp"
#include "llm_runtime/server.hpp"
#include "marketdata/broker_links.hpp"
#include "marketdata/commands.hpp"
#include "marketdata/live_stream.hpp"
#include "rithmic_link/account.hpp"
#include "rithmic_link/commands.hpp"
#include "rithmic_link/history.hpp"
#include "rithmic_link/order_commands.hpp"
#include "settings/commands.hpp"
#include "shell/shell_commands.hpp"
#include "signin/oauth_commands.hpp"
#include "store/commands.hpp"
#include "tastytrade/commands.hpp"

namespace dk {
namespace {

// The broker operations the market-data lookups and the bar-history routes call, from the subsystems that own them.
void link_brokers(Context& ctx) {
  // These links capture the context when they are made, unlike the history sources below, which
  // are handed a context on each call.
  BrokerLinks links;
  links.kraken_chart_candles = [c = &ctx](std::string symbol, int days) {
    return kraken_fetch_chart_candles(*c, std::move(symbol), days);
  };
  links.alpaca_is_connected = [c = &ctx] { return alpaca_is_connected(*c); };
  links.alpaca_load_creds = [c = &ctx] { return alpaca_load_creds(*c); };
  // Only the user name leaves this link; with no stored Rithmic credentials it yields nullopt.
  links.rithmic_user = [c = &ctx]() -> std::optional<std::string> {
    std::optional<RithmicCreds> creds = rithmic_load_creds(*c);
    if (!creds) return std::nullopt;
    return std::move(creds->user);
  };
  links.rithmic_history = [c = &ctx](std::string symbol, int minutes) {
    // The int count of minutes is cast to the unsigned 64-bit count rithmic_history takes.
    return rithmic_history(*c, std::move(symbol), static_cast<std::uint64_t>(minutes));
  };
  set_broker_links(ctx, std::move(links));

  // Starts from the current sources, so any field not set here keeps its earlier value.
  HistorySources sources = history_sources(ctx);
  // days is clamped to int's range before the call. For example, 5 passes as 5, 4294967295 becomes
  // 2147483647, and no value becomes -1.
  sources.kraken_chart_candles = [](Context& c, std::string symbol, std::optional<std::uint32_t> days) {
    // The Kraken side takes a negative count for "none given".
    const int count = days ? static_cast<int>(std::min<std::uint32_t>(*days, std::numeric_limits<int>::max())) : -1;
    return kraken_fetch_chart_candles(c, std::move(symbol), count);
  };
  sources.kraken_ohlc_pair = [](std::string_view symbol) { return kraken_ohlc_pair(symbol); };
  sources.kraken_spot_daily_bars = [](Context& c, std::string pair) {
    return kraken_spot_daily_bars(c, std::move(pair));
  };
  sources.alpaca_is_connected = [](Context& c) { return alpaca_is_connected(c); };
  sources.alpaca_load_creds = [](Context& c) { return alpaca_load_creds(c); };
  // Only the outcome is kept: success, or the error text; the checked response itself is dropped.
  sources.alpaca_check_response = [](const HttpResponse& reply) -> Result<void> {
    Result<HttpResponse> checked = alpaca_check_response(reply);
    if (!checked) return fail(checked.error());
    return {};
  };
  set_history_sources(ctx, std::move(sources));
}

// The Alpaca trade stream logs in with the stored Alpaca keys, and disconnecting the account stops it.
void link_alpaca_stream(Context& ctx) {
  // The key source reads the stored credentials each time it is called, so a start after a
  // credential change uses the new keys.
  set_alpaca_stream_keys(ctx, [c = &ctx] { return alpaca_load_creds(*c); });
  set_alpaca_stream_stop(ctx, [c = &ctx] { alpaca_signal_stream_stop(*c); });
}

}  // namespace

// The link steps run last, after every command is registered.
void register_all_commands(CommandRouter& router, Context& ctx) {
  register_shell_commands(router);
  register_settings_commands(router, ctx);
  register_store_commands(router, ctx);
  register_oauth_commands(router, ctx);
  register_tasty_commands(router, ctx);
  register_ai_commands(router, ctx);
  register_events_commands(router, ctx);
  register_llm_runtime_commands(router, ctx);
  register_rithmic_commands(router, ctx);
  register_rithmic_order_commands(router, ctx);
  register_marketdata_commands(router, ctx);
  register_alpaca_commands(router, ctx);
  register_history_commands(router, ctx);
  register_alpaca_stream_commands(router, ctx);
  register_coinbase_commands(router, ctx);
  register_kraken_commands(router, ctx);
  register_kraken_book_commands(router, ctx);
  link_brokers(ctx);
  link_alpaca_stream(ctx);
}

// In this order at exit: the model server, then the Alpaca trade stream, then the Databento stream.
void add_all_exit_hooks(ExitHooks& hooks, Context& ctx) {
  // Each hook captures the context by pointer; Backend::exit runs them in the order added.
  hooks.add("the model server", [c = &ctx] { runtime_stop(*c); });
  hooks.add("the Alpaca trade stream", [c = &ctx] { alpaca_signal_stream_stop(*c); });
  hooks.add("the Databento stream", [c = &ctx] { databento_stream_stop(*c); });
}

SetupSteps all_setup_steps(Context& ctx) {
  // Returned in running order: the store first, then the Kraken book, then the data keys.
  return {store_setup_step(ctx), kraken_book_setup_step(ctx), data_keys_setup_step(ctx)};
}

}  // namespace dk
