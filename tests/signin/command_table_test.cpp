// The sign-in entries of the command table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.hpp"

namespace dk {
namespace {

// Each table line reads name, sync or async, then the parameters, with (app) marking commands that
// receive the application handle. Comparing the whole list catches a sign-in command that was
// added, dropped or retyped.
TEST(SignInCommandTable, IsPinned) {
  test::TestEnv env;
  Context ctx{env.lookup()};
  CommandRouter router;
  register_oauth_commands(router, ctx);
  EXPECT_EQ(router.table(), (std::vector<std::string>{
                                "oauth_begin | async | (app); provider: string",
                                "oauth_connected | sync | provider: string",
                                "oauth_disconnect | sync | (app); provider: string",
                                "oauth_probe | async | provider: string",
                                "oauth_set_grant | sync | provider: string; refreshToken: string",
                            }));
}

}  // namespace
}  // namespace dk
