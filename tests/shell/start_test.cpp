/*
 * Covers start-up: load_dotenv searching upward for a .env file, prepare_browser_arguments filling
 * in a default variable, and ExitHooks running shutdown callbacks. The tests change the real
 * process environment with setenv and unsetenv. Variables persist for the rest of the process, so
 * each test uses its own DK_T_ names.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/log.hpp"
#include "shell/exit_hooks.hpp"
#include "shell/start_environment.hpp"
#include "shell_test_support.hpp"

namespace dk {
namespace {

using testing::TempDir;
using testing::write_file;

// Missing variables read as "<unset>", so an unset variable and an empty one compare differently.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "<unset>" : v;
}

// Loading starts two folders below the .env and returns the path of the file found. A comment
// after an unquoted value is dropped and the value trimmed. An export prefix is accepted. Double
// quotes turn \n into a newline and keep #. Single quotes keep inner double quotes literally. An
// empty assignment sets an empty value. A variable already set keeps its value.
TEST(DotEnv, FoundInAParentAndNeverOverridesTheEnvironment) {
  TempDir dir;
  write_file(dir.path() / ".env",
             "# settings for development\n"
             "DK_T_PLAIN=plain value # a comment\n"
             "export DK_T_EXPORTED=1\n"
             "DK_T_QUOTED=\"two\\nlines # kept\"\n"
             "DK_T_SINGLE='a \"b\"'\n"
             "DK_T_KEPT=from-file\n"
             "\n"
             "DK_T_EMPTY=\n");
  std::filesystem::create_directories(dir.path() / "a" / "b");
  ::setenv("DK_T_KEPT", "from-environment", 1);  // NOLINT(concurrency-mt-unsafe): the start environment under test
  auto loaded = load_dotenv(dir.path() / "a" / "b");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, dir.path() / ".env");
  EXPECT_EQ(env("DK_T_PLAIN"), "plain value");
  EXPECT_EQ(env("DK_T_EXPORTED"), "1");
  EXPECT_EQ(env("DK_T_QUOTED"), "two\nlines # kept");
  EXPECT_EQ(env("DK_T_SINGLE"), "a \"b\"");
  EXPECT_EQ(env("DK_T_KEPT"), "from-environment");
  EXPECT_EQ(env("DK_T_EMPTY"), "");
}

// Only the nearest file is read, so the outer DK_T_OUTER never appears. Loading stops at a line
// that is not an assignment, or at an unclosed double quote: earlier lines stay set, while that
// line and all later ones are skipped.
TEST(DotEnv, TheNearestFileWinsAndAMalformedLineEndsTheLoading) {
  TempDir dir;
  write_file(dir.path() / ".env", "DK_T_OUTER=1\n");
  write_file(dir.path() / "inner" / ".env", "DK_T_BEFORE=1\nthis line is not an assignment\nDK_T_AFTER=1\n");
  ASSERT_TRUE(load_dotenv(dir.path() / "inner"));
  EXPECT_EQ(env("DK_T_BEFORE"), "1");
  EXPECT_EQ(env("DK_T_AFTER"), "<unset>");
  EXPECT_EQ(env("DK_T_OUTER"), "<unset>");

  write_file(dir.path() / "q" / ".env", "DK_T_Q1=ok\nDK_T_Q2=\"unclosed\nDK_T_Q3=never\n");
  ASSERT_TRUE(load_dotenv(dir.path() / "q"));
  EXPECT_EQ(env("DK_T_Q1"), "ok");
  EXPECT_EQ(env("DK_T_Q2"), "<unset>");
  EXPECT_EQ(env("DK_T_Q3"), "<unset>");
}

// An existing value the loader treats as invalid is overwritten from the file, despite the rule
// that a set variable wins.
TEST(DotEnv, AnInvalidValueInTheEnvironmentIsReplaced) {
  TempDir dir;
  write_file(dir.path() / ".env", "DK_T_BAD=fixed\n");
  ::setenv("DK_T_BAD", "\xFF\xFE", 1);  // NOLINT(concurrency-mt-unsafe): the start environment under test
  ASSERT_TRUE(load_dotenv(dir.path()));
  EXPECT_EQ(env("DK_T_BAD"), "fixed");
}

// The default is set only when the variable is unset or holds an invalid value. An empty value and
// a custom one are both left as they are.
TEST(BrowserArguments, DefaultOnlyWhenAbsentOrInvalid) {
  const std::string name(kBrowserArgumentsVariable);
  struct Case {
    const char* before;  // nullptr: unset
    std::string after;
  };
  for (const Case& c : {Case{nullptr, std::string(kBrowserArguments)}, Case{"", ""}, Case{"--x", "--x"},
                        Case{"\xC0\x80", std::string(kBrowserArguments)}}) {
    if (c.before == nullptr) {
      ::unsetenv(name.c_str());  // NOLINT(concurrency-mt-unsafe): the start environment under test
    } else {
      ::setenv(name.c_str(), c.before, 1);  // NOLINT(concurrency-mt-unsafe): the start environment under test
    }
    prepare_browser_arguments();
    EXPECT_EQ(env(name.c_str()), c.after);
  }
}

// Hooks run in the order added. A throwing hook is logged as "stopping <name> on exit failed:
// <message>" and the later hooks still run. A second run does nothing, and a hook added after the
// first run never runs.
TEST(ExitHooks, RunOnceInOrderAndSurviveAFailingHook) {
  ExitHooks hooks;
  std::vector<std::string> ran;
  hooks.add("model server", [&] { ran.push_back("model server"); });
  hooks.add("alpaca stream", [&] {
    ran.push_back("alpaca stream");
    throw std::runtime_error("socket gone");
  });
  hooks.add("databento stream", [&] { ran.push_back("databento stream"); });
  log::Capture capture;
  hooks.run();
  hooks.run();
  hooks.add("late", [&] { ran.push_back("late"); });
  hooks.run();
  EXPECT_EQ(ran, (std::vector<std::string>{"model server", "alpaca stream", "databento stream"}));
  EXPECT_TRUE(hooks.ran());
  EXPECT_NE(capture.text().find("stopping alpaca stream on exit failed: socket gone"), std::string::npos);
}

// With nothing registered, a run logs no line at all.
TEST(ExitHooks, NothingRegisteredExitsSilently) {
  ExitHooks hooks;
  log::Capture capture;
  hooks.run();
  EXPECT_EQ(capture.text(), "");
}

}  // namespace
}  // namespace dk
