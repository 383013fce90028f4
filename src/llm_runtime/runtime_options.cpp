/*
 * Keeps the options in one guarded context slot, which is read and replaced as whole copies.
 */
#include "llm_runtime/runtime_options.hpp"

#include <utility>

namespace dk {

LlmRuntimeOptions llm_runtime_options(Context& ctx) { return ctx.slot<Guarded<LlmRuntimeOptions>>().get(); }

void set_llm_runtime_options(Context& ctx, LlmRuntimeOptions options) {
  ctx.slot<Guarded<LlmRuntimeOptions>>().set(std::move(options));
}

Result<std::filesystem::path> runtime_app_dir(Context& ctx) {
  const LlmRuntimeOptions options = llm_runtime_options(ctx);
  // The order is data_home, then XDG_DATA_HOME only when it is absolute, then HOME/.local/share;
  // the folder is not created here.
  if (options.data_home) return *options.data_home / "dravenkol";
  if (auto xdg = ctx.env_text("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
    return std::filesystem::path(*xdg) / "dravenkol";
  if (auto home = ctx.env_text("HOME"); home && !home->empty())
    return std::filesystem::path(*home) / ".local" / "share" / "dravenkol";
  return fail("no app-data dir");
}

}  // namespace dk
