#include "ai/commands.hpp"
#include "app/backend.hpp"
#include "events/commands.hpp"
#include "kraken_book/commands.hpp"
#include "llm_runtime/commands.hpp"
#include "llm_runtime/server.hpp"
#include "marketdata/commands.hpp"
#include "rithmic_link/commands.hpp"
#include "settings/commands.hpp"
#include "shell/shell_commands.hpp"
#include "signin/oauth_commands.hpp"
#include "store/commands.hpp"
#include "tastytrade/commands.hpp"

namespace dk {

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
  register_kraken_book_commands(router, ctx);
}

void add_all_exit_hooks(ExitHooks& hooks, Context& ctx) {
  hooks.add("the model server", [c = &ctx] { runtime_stop(*c); });
}

SetupSteps all_setup_steps(Context& ctx) {
  return {store_setup_step(ctx), kraken_book_setup_step(ctx), data_keys_setup_step(ctx)};
}

}  // namespace dk
