// runtime_log: the tail of the model server's log file, and none when what lies at its name cannot be read.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/context.hpp"
#include "framework/router.hpp"
#include "llm_runtime/commands.hpp"
#include "llm_runtime/runtime_options.hpp"
#include "support/answer.hpp"
#include "support/fifo.hpp"
#include "support/temp_dir.hpp"

namespace dk {
namespace {

struct RuntimeLog : ::testing::Test {
  RuntimeLog() {
    LlmRuntimeOptions o;
    o.data_home = dir.path() / "data";
    o.proc_root = dir.path() / "proc";
    o.sys_root = dir.path() / "sys";
    o.tool_dirs = {};
    set_llm_runtime_options(ctx, o);
    register_llm_runtime_commands(router, ctx);
  }
  std::filesystem::path log_path() const { return dir.path() / "data" / "dravenkol" / "llama-server.log"; }

  test::TempDir dir;
  Context ctx;
  CommandRouter router;
};

// The same path read as a plain file, so the cases below are not "no file" by mistake.
TEST_F(RuntimeLog, TheLastLinesOfTheFile) {
  EXPECT_EQ(test::call(router, "runtime_log"), test::ok("null"));
  test::write_file(log_path(), "one\r\ntwo\n");
  EXPECT_EQ(test::call(router, "runtime_log"), test::ok("\"one\\ntwo\""));
}

TEST_F(RuntimeLog, ALogThatIsNotAFileGivesNoTailWithoutWaiting) {
  const auto path = log_path();
  for (const test::NotAFile& c : test::kNotAFile) {
    c.make(path);
    test::FifoWatch watch(path);
    EXPECT_EQ(test::call(router, "runtime_log"), test::ok("null")) << c.what;
    EXPECT_FALSE(watch.reader_waited()) << c.what << ": the read waited on the FIFO";
  }
}

}  // namespace
}  // namespace dk
