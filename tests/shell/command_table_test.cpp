// The shell's entries of the command table: names, sync or async, the application handle, argument keys and types.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/router.hpp"
#include "shell/shell_commands.hpp"

namespace dk {
namespace {

TEST(ShellCommandTable, IsPinned) {
  CommandRouter router;
  register_shell_commands(router);
  // open_external reaches the desktop opener through the application handle; the page's view of it (its key and
  // its answer) is the same as a command without the handle.
  EXPECT_EQ(router.table(), (std::vector<std::string>{
                                "log_event | sync | level: string; message: string",
                                "open_external | sync | (app); url: string",
                                "open_logs | sync | (app)",
                                "read_config_backup | sync | (app)",
                                "save_config_backup | sync | (app); json: string",
                                "save_snapshot | sync | (app); bytes: list of byte; name: string",
                            }));
}

}  // namespace
}  // namespace dk
