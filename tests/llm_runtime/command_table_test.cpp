// The local model runtime's entries of the command table: none takes the application handle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "llm_runtime/commands.hpp"

namespace dk {
namespace {

TEST(LlmRuntimeCommandTable, IsPinned) {
  Context ctx;
  CommandRouter router;
  register_llm_runtime_commands(router, ctx);
  EXPECT_EQ(router.table(), (std::vector<std::string>{
                                "model_fit | sync | model: string",
                                "recommended_models | async | -",
                                "run_bundled_model | async | model: string; quant: string",
                                "runtime_log | sync | -",
                                "runtime_status | sync | -",
                                "stop_bundled_model | sync | -",
                            }));
}

}  // namespace
}  // namespace dk
