#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "ai/commands.hpp"
#include "alpaca/commands.hpp"
#include "alpaca/creds.hpp"
#include "app/backend.hpp"
#include "events/commands.hpp"
#include "kraken_book/commands.hpp"
#include "llm_runtime/commands.hpp"
#include "llm_runtime/server.hpp"
#include "marketdata/broker_links.hpp"
#include "marketdata/commands.hpp"
#include "rithmic_link/account.hpp"
#include "rithmic_link/commands.hpp"
#include "rithmic_link/history.hpp"
#include "settings/commands.hpp"
#include "shell/shell_commands.hpp"
#include "signin/oauth_commands.hpp"
#include "store/commands.hpp"
#include "tastytrade/commands.hpp"

namespace dk {
namespace {

// The broker operations the market-data lookups call, from the subsystems that own them.
void link_brokers(Context& ctx) {
  BrokerLinks links;
  links.alpaca_is_connected = [c = &ctx] { return alpaca_is_connected(*c); };
  links.alpaca_load_creds = [c = &ctx] { return alpaca_load_creds(*c); };
  links.rithmic_user = [c = &ctx]() -> std::optional<std::string> {
    std::optional<RithmicCreds> creds = rithmic_load_creds(*c);
    if (!creds) return std::nullopt;
    return std::move(creds->user);
  };
  links.rithmic_history = [c = &ctx](std::string symbol, int minutes) {
    return rithmic_history(*c, std::move(symbol), static_cast<std::uint64_t>(minutes));
  };
  set_broker_links(ctx, std::move(links));
}

}  // namespace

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
  register_marketdata_commands(router, ctx);
  register_alpaca_commands(router, ctx);
  register_kraken_book_commands(router, ctx);
  link_brokers(ctx);
}

void add_all_exit_hooks(ExitHooks& hooks, Context& ctx) {
  hooks.add("the model server", [c = &ctx] { runtime_stop(*c); });
}

SetupSteps all_setup_steps(Context& ctx) {
  return {store_setup_step(ctx), kraken_book_setup_step(ctx), data_keys_setup_step(ctx)};
}

}  // namespace dk
