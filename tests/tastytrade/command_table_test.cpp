// The tastytrade REST entries of the command table: all asynchronous, none taking the application handle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.hpp"

namespace dk {
namespace {

TEST(TastyCommandTable, IsPinned) {
  test::TestEnv env;
  Context ctx{env.lookup()};
  CommandRouter router;
  register_tasty_commands(router, ctx);
  EXPECT_EQ(router.table(),
            (std::vector<std::string>{
                "tasty_account | async | -",
                "tasty_cancel_complex | async | id: string",
                "tasty_cancel_order | async | id: string",
                "tasty_close_position | async | symbol: string",
                "tasty_crypto_instruments | async | -",
                "tasty_option_chain | async | underlying: string",
                "tasty_option_positions | async | -",
                "tasty_orders | async | -",
                "tasty_place_bracket | async | symbol: string; exitSide: string; qty: number; tp: optional number; "
                "sl: optional number",
                "tasty_place_option_order | async | occSymbol: string; side: string; qty: number; orderType: string; "
                "limitPrice: optional number",
                "tasty_place_order | async | symbol: string; side: string; qty: number; orderType: string; "
                "limitPrice: optional number; stopPrice: optional number",
                "tasty_positions | async | -",
            }));
}

}  // namespace
}  // namespace dk
