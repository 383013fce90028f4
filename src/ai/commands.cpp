/*
 * Registers the AI commands on the router. Each is an asynchronous command whose lambda forwards
 * its named arguments to the matching service call, reaching the context through a captured
 * pointer. The context must outlive the router, since every lambda dereferences that pointer
 * whenever its command runs.
 */
#include "ai/commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ai/analysis.hpp"
#include "ai/backtest.hpp"
#include "ai/desk_chat.hpp"
#include "ai/forecast.hpp"
#include "ai/llm_client.hpp"
#include "ai/model_hub.hpp"

namespace dk {

void register_ai_commands(CommandRouter& router, Context& ctx) {
  // Each lambda copies this pointer, so the commands still reach the context after
  // register_ai_commands returns.
  Context* c = &ctx;
  router.add(async_command("probe_llm", [c] { return probe_llm(*c); }));
  router.add(async_command("list_models", [c] { return list_models(*c); }));
  router.add(async_command("probe_kronos", [c] { return probe_kronos(*c); }));
  router.add(async_command("ollama_available", [c] { return ollama_available(*c); }));
  router.add(async_command(
      "run_analysis",
      [c](std::string contract, std::string context, std::optional<std::string> kind) {
        return run_analysis(*c, std::move(contract), std::move(context), std::move(kind));
      },
      arg<std::string>("contract"), arg<std::string>("context"), arg<std::optional<std::string>>("kind")));
  router.add(async_command(
      "agent_chat", [c](std::vector<ChatMessage> messages) { return agent_chat(*c, std::move(messages)); },
      arg<std::vector<ChatMessage>>("messages")));
  router.add(async_command(
      "load_forecast",
      [c](std::vector<Candle> candles, std::uint32_t horizon) { return load_forecast(*c, std::move(candles), horizon); },
      arg<std::vector<Candle>>("candles"), arg<std::uint32_t>("horizon")));
  router.add(async_command(
      "search_models", [c](std::string query) { return search_models(*c, std::move(query)); },
      arg<std::string>("query")));
  router.add(async_command(
      "pull_model", [c](std::string model) { return pull_model(*c, std::move(model)); }, arg<std::string>("model")));
  router.add(async_command(
      "run_backtest",
      [c](std::string symbol, std::uint32_t years, std::uint32_t back, std::uint32_t tf_min, json::Value params) {
        return run_backtest(*c, std::move(symbol), years, back, tf_min, std::move(params));
      },
      arg<std::string>("symbol"), arg<std::uint32_t>("years"), arg<std::uint32_t>("back"),
      arg<std::uint32_t>("tfMin"), arg<json::Value>("params")));
}

}  // namespace dk
