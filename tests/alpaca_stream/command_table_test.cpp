// The Alpaca trade stream's entries of the command table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.hpp"

namespace dk {
namespace {

TEST(AlpacaStreamCommandTable, IsPinned) {
  test::TestEnv env;
  Context ctx{env.lookup()};
  CommandRouter router;
  register_alpaca_stream_commands(router, ctx);
  EXPECT_EQ(router.table(), (std::vector<std::string>{
                                "alpaca_stream_start | sync | (app); symbol: string",
                                "alpaca_stream_stop | sync | -",
                            }));
}

}  // namespace
}  // namespace dk
