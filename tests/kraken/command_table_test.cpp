// The Kraken Futures entries of the command table: the credential commands (the three flags synchronous), the
// account reads and order entry, asynchronous, with the application handle where a dialog may be shown.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.hpp"

namespace dk {
namespace {

TEST(KrakenCommandTable, IsPinned) {
  test::TestEnv env;
  Context ctx{env.lookup()};
  CommandRouter router;
  register_kraken_commands(router, ctx);
  EXPECT_EQ(router.table(),
            (std::vector<std::string>{
                "kraken_account | async | -",
                "kraken_cancel_order | async | id: string",
                "kraken_close_position | async | symbol: string",
                "kraken_connected | sync | -",
                "kraken_disconnect | sync | -",
                "kraken_orders | async | -",
                "kraken_place_order | async | (app); symbol: string; side: string; qty: number; orderType: string; "
                "limitPrice: optional number",
                "kraken_positions | async | -",
                "kraken_status | sync | -",
                "set_kraken_creds | async | (app); key: string; secret: string; demo: boolean",
            }));
}

}  // namespace
}  // namespace dk
