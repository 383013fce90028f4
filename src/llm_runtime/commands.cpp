/*
 * Registers the local model runtime's page commands on the router. Each lambda keeps a pointer to
 * ctx, so the context must outlive the router.
 */
#include "llm_runtime/commands.hpp"

#include <string>

#include "llm_runtime/catalogue.hpp"
#include "llm_runtime/hwfit.hpp"
#include "llm_runtime/server.hpp"

namespace dk {

void register_llm_runtime_commands(CommandRouter& router, Context& ctx) {
  Context* c = &ctx;
  router.add(command("model_fit", [c](const std::string& model) { return model_fit(*c, model); }, arg<std::string>("model")));
  router.add(command("runtime_status", [c] { return runtime_status(*c); }));
  router.add(command("runtime_log", [c] { return runtime_log(*c); }));
  // Stopping always reports success.
  router.add(command("stop_bundled_model", [c]() -> Result<void> {
    runtime_stop(*c);
    return {};
  }));
  // Both arguments are required strings, passed to run_bundled_model by value.
  router.add(async_command(
      "run_bundled_model",
      [c](std::string model, std::string quant) { return run_bundled_model(*c, std::move(model), std::move(quant)); },
      arg<std::string>("model"), arg<std::string>("quant")));
  // The async commands hand the router a task instead of a value.
  router.add(async_command("recommended_models", [c] { return recommended_models(*c); }));
}

}  // namespace dk
