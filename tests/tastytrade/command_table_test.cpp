// The tastytrade entries of the command table: the REST commands (asynchronous, no application handle) and the
// stream controls (synchronous, most with the handle) with the asynchronous candle history.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.hpp"

namespace dk {
namespace {

// The context reads only the test table, never the process environment. Each row gives the name,
// the sync or async kind and the parameters in order: "-" marks no parameters and "(app)" a
// command given the application handle.
TEST(TastyCommandTable, IsPinned) {
  test::TestEnv env;
  Context ctx{env.lookup()};
  CommandRouter router;
  register_tasty_commands(router, ctx);
  // Rows are compared in name order, so adding, renaming or retyping a command or parameter
  // changes this list.
  EXPECT_EQ(router.table(),
            (std::vector<std::string>{
                "tasty_account | async | -",
                "tasty_cancel_complex | async | id: string",
                "tasty_cancel_order | async | id: string",
                "tasty_close_position | async | symbol: string",
                "tasty_crypto_instruments | async | -",
                "tasty_history | async | symbol: string; hours: optional 64-bit integer",
                "tasty_option_chain | async | underlying: string",
                "tasty_option_positions | async | -",
                "tasty_options_stream | sync | (app); symbols: list of string",
                "tasty_options_stream_stop | sync | -",
                "tasty_orders | async | -",
                "tasty_place_bracket | async | symbol: string; exitSide: string; qty: number; tp: optional number; "
                "sl: optional number",
                "tasty_place_option_order | async | occSymbol: string; side: string; qty: number; orderType: string; "
                "limitPrice: optional number",
                "tasty_place_order | async | symbol: string; side: string; qty: number; orderType: string; "
                "limitPrice: optional number; stopPrice: optional number",
                "tasty_positions | async | -",
                "tasty_stream_shutdown | sync | (app)",
                "tasty_stream_start | sync | (app); symbol: string",
                "tasty_stream_stop | sync | symbol: optional string",
                "tasty_watch | sync | (app); symbols: list of string",
            }));
}

}  // namespace
}  // namespace dk
