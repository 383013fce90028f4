// The commands end to end through the command-line driver: a fresh process each call, a private data folder, and
// a session bus that does not exist so that no real keyring is touched.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "support.hpp"

namespace dk {
namespace {

// Outcome of one driver process: the exit code, or -1 when the process did not exit normally, plus
// its standard output and standard error text.
struct DriverRun {
  int status = -1;
  std::string out;
  std::string err;
};

struct DriverTest : ::testing::Test {
  // Removes the display variables, points HOME and XDG_DATA_HOME into the temporary folder and the
  // session bus at a missing socket, then runs the driver with the command name and its JSON
  // arguments in single quotes. Standard error is sent to a file because popen reads only standard
  // output.
  DriverRun run_driver(const std::string& name, const std::string& args = "{}", const std::string& extra_env = "") {
    const auto err_file = dir.path() / "stderr.txt";
    const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY HOME='" + dir.path().string() + "' XDG_DATA_HOME='" +
                            data_home.string() + "' DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus " +
                            extra_env + " " + DK_INVOKE_PATH + " " + name + " '" + args + "' 2>'" +
                            err_file.string() + "'";
    DriverRun r;
    FILE* p = popen(cmd.c_str(), "r");
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    // The error file is read only after pclose, once the process has finished writing it.
    std::ifstream in(err_file);
    r.err.assign(std::istreambuf_iterator<char>(in), {});
    return r;
  }

  test::TempDir dir;
  std::filesystem::path data_home = dir.path() / "data";
};

// Each call is a fresh process, so anything read back must have come from the database file under
// the data folder. Rows appended in the order 3, 1, 2 come back sorted by time and bounded by 2
// and 3 inclusive. Pruning before 3 answers 2, for rows 1 and 2.
TEST_F(DriverTest, JournalAndSeriesPersistAcrossProcesses) {
  EXPECT_EQ(run_driver("journal_set", R"({"tradeKey":"T-1","note":"scaled out early","tags":["es","plan"],"edited":1700000000000})").out,
            "null\n");
  EXPECT_TRUE(std::filesystem::exists(data_home / "com.dravenkol.desktop" / "dravenkol.db"));
  EXPECT_EQ(run_driver("journal_all").out,
            R"([{"trade_key":"T-1","note":"scaled out early","tags":["es","plan"],"edited":1700000000000}])" "\n");

  for (int t : {3, 1, 2}) {
    EXPECT_EQ(run_driver("series_append", R"({"series":"gex","symbol":"ES","tMs":)" + std::to_string(t) +
                                          R"(,"data":"{\"net\":)" + std::to_string(t) + R"(}"})").status,
              0);
  }
  EXPECT_EQ(run_driver("series_range", R"({"series":"gex","symbol":"ES","fromMs":2,"toMs":3,"limit":null})").out,
            R"([{"t_ms":2,"data":"{\"net\":2}"},{"t_ms":3,"data":"{\"net\":3}"}])" "\n");
  EXPECT_EQ(run_driver("series_prune", R"({"series":"gex","beforeMs":3})").out, "2\n");
}

// Argument errors exit with status 1 and print the message on standard error. extra_env applies
// only to that one process: a polygon key plus an empty llm key report as present for polygon
// only.
TEST_F(DriverTest, ArgumentErrorsAndSettingsAnswers) {
  const DriverRun missing = run_driver("journal_set", R"({"tradeKey":"T-1","note":"n","tags":[]})");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "invalid args `edited` for command `journal_set`: command journal_set missing required key edited\n");
  EXPECT_EQ(run_driver("set_kronos_url", R"({"url":"http://localhost:9999"})").out, "null\n");
  EXPECT_EQ(run_driver("data_keys_present", "{}", "POLYGON_API_KEY=pk DRAVENKOL_LLM_KEY=").out, "[true,false,false]\n");
  // The credential store is unreachable: the key holds for the run and the command still succeeds.
  EXPECT_EQ(run_driver("set_polygon_key", R"({"key":"pk"})").out, "null\n");
}

// A key repeated inside one imported row refuses the whole command, and nothing is stored.
TEST_F(DriverTest, AKeyGivenTwiceInAnImportedRowIsRefused) {
  const DriverRun twice = run_driver(
      "journal_import", R"({"rows":[{"trade_key":"d1","trade_key":"d2","note":"","tags":[],"edited":1}]})");
  EXPECT_EQ(twice.status, 1);
  EXPECT_EQ(twice.err, "invalid args `rows` for command `journal_import`: duplicate field `trade_key`\n");
  EXPECT_EQ(run_driver("journal_all").out, "[]\n");
}

// A directory where the database file belongs makes opening fail, so a command that needs the
// store exits with 1 and that message.
TEST_F(DriverTest, StoreThatCannotOpenAnswersItsError) {
  // A folder where the database file belongs.
  std::filesystem::create_directories(data_home / "com.dravenkol.desktop" / "dravenkol.db");
  const DriverRun r = run_driver("journal_all");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "store is not open\n");
}

}  // namespace
}  // namespace dk
