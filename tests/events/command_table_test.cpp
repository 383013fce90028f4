// The news, map and calendar entries of the command table: all asynchronous, only load_events taking the
// application handle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/context.hpp"
#include "events/commands.hpp"
#include "support/test_env.hpp"

namespace dk {
namespace {

TEST(EventsCommandTable, IsPinned) {
  test::TestEnv env;
  Context ctx{env.lookup()};
  CommandRouter router;
  register_events_commands(router, ctx);
  EXPECT_EQ(router.table(), (std::vector<std::string>{
                                "company_news | async | query: string; tag: optional string",
                                "load_calendar | async | -",
                                "load_events | async | (app); universe: optional list of record SymRef",
                                "load_flights | async | -",
                            }));
}

}  // namespace
}  // namespace dk
