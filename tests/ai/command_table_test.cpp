// The language-model and analysis entries of the command table: all asynchronous, none taking the application handle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.hpp"

namespace dk {
namespace {

TEST(AiCommandTable, IsPinned) {
  // A fresh environment and context are used; only the table produced by registration is read.
  test::TestEnv env;
  Context ctx{env.lookup()};
  CommandRouter router;
  register_ai_commands(router, ctx);
  // Each row holds a command name, "async" and its typed arguments, with the rows in name order.
  // The table is compared whole, so adding, renaming or retyping any command or argument fails
  // here.
  EXPECT_EQ(router.table(),
            (std::vector<std::string>{
                "agent_chat | async | messages: list of record ChatMessage",
                "list_models | async | -",
                "load_forecast | async | candles: list of record Candle; horizon: 32-bit unsigned",
                "ollama_available | async | -",
                "probe_kronos | async | -",
                "probe_llm | async | -",
                "pull_model | async | model: string",
                "run_analysis | async | contract: string; context: string; kind: optional string",
                "run_backtest | async | symbol: string; years: 32-bit unsigned; back: 32-bit unsigned; "
                "tfMin: 32-bit unsigned; params: any JSON value",
                "search_models | async | query: string",
            }));
}

}  // namespace
}  // namespace dk
