// The Kraken book entries of the command table: three synchronous commands, two of them with the handle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.hpp"

namespace dk {
namespace {

TEST(KrakenBookCommandTable, IsPinned) {
  test::TestEnv env;
  Context ctx{env.lookup()};
  CommandRouter router;
  register_kraken_book_commands(router, ctx);
  EXPECT_EQ(router.table(), (std::vector<std::string>{
                                "kraken_book_history | sync | (app); product: string",
                                "kraken_book_start | sync | (app); product: string",
                                "kraken_book_stop | sync | -",
                            }));
}

}  // namespace
}  // namespace dk
