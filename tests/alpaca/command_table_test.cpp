// The Alpaca entries of the command table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.hpp"

namespace dk {
namespace {

// The router's table is compared in full, so adding, removing or renaming an Alpaca command, or
// changing whether it runs sync or async or what arguments it takes, fails here.
TEST(AlpacaCommandTable, IsPinned) {
  test::TestEnv env;
  Context ctx{env.lookup()};
  CommandRouter router;
  register_alpaca_commands(router, ctx);
  // Each row reads "name | sync or async | arguments", listed in name order; "-" means no
  // arguments, and "(app)" marks the commands that also receive the app handle, which are the ones
  // shown elsewhere to raise a dialog or disconnect.
  EXPECT_EQ(router.table(),
            (std::vector<std::string>{
                "alpaca_account | async | -",
                "alpaca_cancel_order | async | id: string",
                "alpaca_close_position | async | symbol: string",
                "alpaca_connected | sync | -",
                "alpaca_disconnect | sync | (app)",
                "alpaca_orders | async | -",
                "alpaca_place_order | async | (app); symbol: string; side: string; qty: number; orderType: string; "
                "limitPrice: optional number; tif: string",
                "alpaca_positions | async | -",
                "alpaca_quote | async | symbol: string",
                "alpaca_set_mode | sync | paper: boolean",
                "alpaca_status | sync | -",
                "set_alpaca_creds | async | (app); key: string; secret: string; paper: boolean",
            }));
}

}  // namespace
}  // namespace dk
