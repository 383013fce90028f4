// The settings' entries of the command table: all synchronous, none taking the application handle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.hpp"

namespace dk {
namespace {

// Pins the whole registered table, so adding, renaming or re-typing a settings command fails here.
// Each row gives the name, whether the command is sync, and its arguments separated by semicolons,
// with "-" for none.
TEST(SettingsCommandTable, IsPinned) {
  test::TestEnv env;
  Context ctx{env.lookup()};
  CommandRouter router;
  register_settings_commands(router, ctx);
  // The expected rows are alphabetical, so the comparison also fixes the order in which table()
  // gives them back.
  EXPECT_EQ(router.table(), (std::vector<std::string>{
                                "clear_data_key | sync | which: string",
                                "data_keys_present | sync | -",
                                "set_ai_enabled | sync | enabled: boolean",
                                "set_databento_key | sync | key: string",
                                "set_kronos_url | sync | url: string",
                                "set_llm_config | sync | url: string; model: string",
                                "set_llm_key | sync | key: string",
                                "set_polygon_key | sync | key: string",
                            }));
}

}  // namespace
}  // namespace dk
