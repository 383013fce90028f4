// The built application under a display: it opens "main", loads its embedded page, whose start-up script calls a
// command through the bridge; SIGTERM ends it cleanly. Without a display the tests skip (CI runs them under Xvfb).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "../shell/shell_test_support.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using dk::testing::read_file;
using dk::testing::TempDir;
using dk::testing::write_file;

// pid stays -1 if spawning fails, which the test's ASSERT_GT catches; err is the file that
// receives the child's standard error.
struct App {
  pid_t pid = -1;
  std::filesystem::path err;
};

// The child gets a minimal environment: HOME and the XDG data and config folders all point inside
// the temporary home, so it writes nothing elsewhere. Only the listed display, bus, path and
// sanitizer variables are passed through, and only when they are set.
App start_app(const std::filesystem::path& home) {
  App app;
  app.err = home / "stderr.txt";
  std::vector<std::string> env_text = {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
                                       "XDG_CONFIG_HOME=" + (home / "config").string()};
  // The sanitizers' settings go along, so a sanitized build of the application is checked as the test is.
  for (const char* keep : {"DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "PATH", "XDG_RUNTIME_DIR",
                           "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
    if (const char* v = std::getenv(keep)) env_text.push_back(std::string(keep) + "=" + v);
  }
  std::vector<char*> envp;
  // envp points into the strings of env_text, which must outlive the posix_spawn call below; the
  // list ends with a null pointer as exec requires.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors 1 and 2 are opened in the child before it starts, so both streams land in files
  // inside the home and can be read after it ends.
  posix_spawn_file_actions_addopen(&actions, 1, (home / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, app.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // posix_spawn_file_actions_addchdir_np is a GNU extension that makes the child start in the home
  // folder.
  posix_spawn_file_actions_addchdir_np(&actions, home.c_str());
  char* argv[] = {const_cast<char*>(DK_APP_PATH), nullptr};
  EXPECT_EQ(posix_spawn(&app.pid, DK_APP_PATH, &actions, nullptr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  return app;
}

// Waits for the process to end; its wait status, or -1 when it is still running at the limit.
int wait_exit(pid_t pid, std::chrono::seconds limit) {
  // Polls every 20ms without blocking; the raw status is returned for use with WIFEXITED and
  // WEXITSTATUS.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

// Reads the whole file again on each poll, every 50ms, until the text appears or the limit passes.
bool wait_for_text(const std::filesystem::path& file, const std::string& text, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (read_file(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

struct AppTest : ::testing::Test {
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    // A missing or empty DISPLAY skips the test before any process is started.
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "no display: these tests run under Xvfb in CI";
  }
  TempDir home;
};

TEST_F(AppTest, OpensMainLoadsThePageAndEndsOnSigterm) {
  // The log sits under the XDG_DATA_HOME that start_app set.
  const auto log = home.path() / "data" / "com.dravenkol.desktop" / "logs" / "dravenkol.log";
  App app = start_app(home.path());
  ASSERT_GT(app.pid, 0);
  const bool loaded = wait_for_text(log, "[webview][INFO] interface loaded\n", 90s);
  ::kill(app.pid, SIGTERM);
  const int status = wait_exit(app.pid, 30s);
  // A process still running after 30s is killed and reaped, so none is left behind; the -1 status
  // then fails the WIFEXITED check.
  if (status == -1) ::kill(app.pid, SIGKILL), ::waitpid(app.pid, nullptr, 0);
  ASSERT_TRUE(loaded) << read_file(log) << read_file(app.err);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << read_file(app.err);

  const std::string text = read_file(log);
  // The first "][" must be at offset 11, which fixes the width of what comes before the first
  // bracketed tag on the first line.
  EXPECT_EQ(text.find("]["), 11u);
  EXPECT_NE(text.substr(0, text.find('\n')).find("[app_lib][INFO] dravenkol 0.2.5 started"), std::string::npos)
      << "the start-up line comes first: " << text;
  EXPECT_NE(text.find("[window][INFO] window main loaded dravenkol://localhost/index.html\n"), std::string::npos) << text;
  // The same lines went to standard output.
  EXPECT_NE(read_file(home.path() / "stdout.txt").find("[webview][INFO] interface loaded\n"), std::string::npos);
}

TEST_F(AppTest, AFailedSetUpEndsTheProcessWithItsText) {
  // A plain file placed where the application's data folder belongs makes creating the log folder
  // under it fail.
  write_file(home.path() / "data" / "com.dravenkol.desktop", "a file where the data folder should be");
  App app = start_app(home.path());
  const int status = wait_exit(app.pid, 90s);
  if (status == -1) ::kill(app.pid, SIGKILL), ::waitpid(app.pid, nullptr, 0);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  // The failed setup must end with exit code 1 and the reason at the start of standard error, not
  // with a signal.
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_TRUE(read_file(app.err).starts_with("Failed to setup app: could not create the log folder ")) << read_file(app.err);
}

}  // namespace
