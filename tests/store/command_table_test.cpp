// The store's entries of the command table: all synchronous, none taking the application handle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.hpp"

namespace dk {
namespace {

TEST(StoreCommandTable, IsPinned) {
  test::TestEnv env;
  Context ctx{env.lookup()};
  CommandRouter router;
  register_store_commands(router, ctx);
  EXPECT_EQ(router.table(),
            (std::vector<std::string>{
                "journal_all | sync | -",
                "journal_import | sync | rows: list of record JournalRow",
                "journal_set | sync | tradeKey: string; note: string; tags: list of string; edited: 64-bit integer",
                "series_append | sync | series: string; symbol: string; tMs: 64-bit integer; data: string",
                "series_prune | sync | series: string; beforeMs: 64-bit integer",
                "series_range | sync | series: string; symbol: string; fromMs: 64-bit integer; toMs: 64-bit integer; "
                "limit: optional 64-bit integer",
            }));
}

}  // namespace
}  // namespace dk
