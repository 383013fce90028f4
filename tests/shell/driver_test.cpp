/*
 * Runs the command driver executable at DK_INVOKE_PATH as a child process through popen and checks
 * its exit status, standard output and standard error. run_driver passes shell-quoted arguments
 * directly. run_script feeds a JSON-lines script to --script inside a throw-away home, with the
 * display and session-bus variables removed or pointed at nothing. The tests cover unknown
 * commands and malformed arguments, the --list table, script order with the events each command
 * produces, per-line script errors, and the argument rules for --script. In the expectations,
 * status 1 follows a failed command and status 2 follows malformed input or usage.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// status holds the exit code, or -1 when the child did not exit normally, for example when a
// signal ended it.
struct Run {
  int status;
  std::string out;
  std::string err;
};

// Runs the driver with the given shell-quoted arguments, capturing stdout and stderr. The error file is this
// process's own: ctest runs the tests of this binary side by side.
Run run_driver(const std::string& args) {
  std::string err_file = ::testing::TempDir() + "driver_err_" + std::to_string(::getpid()) + ".txt";
  // The shell sends stderr to the file while popen's pipe carries only stdout, so the two streams
  // are captured apart.
  std::string cmd = std::string(DK_INVOKE_PATH) + " " + args + " 2>" + err_file;
  Run r{};
  FILE* p = popen(cmd.c_str(), "r");
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  // pclose waits for the child and returns its wait status, which WIFEXITED and WEXITSTATUS
  // decode.
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  FILE* e = fopen(err_file.c_str(), "r");
  while (e && (n = fread(buf.data(), 1, buf.size(), e)) > 0) r.err.append(buf.data(), n);
  if (e) fclose(e);
  // The error file is removed after reading, so repeated runs leave nothing behind.
  std::remove(err_file.c_str());
  return r;
}

TEST(Driver, UnknownCommandAndUsage) {
  auto r = run_driver("nope_nope_x");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Command nope_nope_x not found\n");

  // Arguments and --wait after an unknown name make no difference: the lookup failure is the
  // answer.
  r = run_driver("nope_nope_x '{\"a\":1}' --wait 0.1");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Command nope_nope_x not found\n");

  // A malformed argument gives status 2 rather than 1, and the message carries the parser's own
  // line and column.
  r = run_driver("kraken_status '[1'");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "the argument text is not JSON: EOF while parsing a list at line 1 column 2\n");

  // Giving no command at all is a usage error.
  r = run_driver("");
  EXPECT_EQ(r.status, 2);
}

// The whole table, one line per command, sorted: the commands of every registered subsystem.
TEST(Driver, ListPrintsTheCommandTable) {
  const ::Run r = run_driver("--list");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines;
  // Splits on newlines. A trailing newline adds no empty entry: for "a\nb\n", start reaches size
  // after "b" and the loop stops.
  for (std::size_t start = 0; start < r.out.size();) {
    const std::size_t end = r.out.find('\n', start);
    lines.push_back(r.out.substr(start, end - start));
    start = end == std::string::npos ? r.out.size() : end + 1;
  }
  // The count pins the whole table, so adding or removing a command in any subsystem changes it.
  EXPECT_EQ(lines.size(), 115u) << r.out;
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
  // The samples come from different subsystems and show each part of a line: sync or async, (app)
  // when the handle is needed, then typed argument keys, or "-" for none.
  for (const char* line : {"data_keys_present | sync | -", "log_event | sync | level: string; message: string",
                           "oauth_begin | async | (app); provider: string",
                           "journal_import | sync | rows: list of record JournalRow"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  }
}

// Runs a session script through `--script` in a private home, so that its log file lands in a throw-away folder.
Run run_script(const std::string& script) {
  std::string home_template = ::testing::TempDir() + "driver_script_XXXXXX";
  // mkdtemp rewrites the XXXXXX in home_template in place, so home_template itself then names the
  // created folder.
  const char* home = ::mkdtemp(home_template.data());
  EXPECT_NE(home, nullptr);
  const std::string script_file = home_template + "/script.jsonl";
  std::ofstream(script_file) << script;
  // Removing the display variables and pointing the bus at a path that does not exist keeps the
  // driver away from any desktop session. HOME and XDG_DATA_HOME both point into the throw-away
  // folder.
  const std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY HOME='" + home_template + "' XDG_DATA_HOME='" + home_template +
                          "/data' DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus ";
  std::string err_file = home_template + "/err.txt";
  std::string cmd = env + DK_INVOKE_PATH + " --script < '" + script_file + "' 2>'" + err_file + "'";
  Run run{};
  FILE* p = popen(cmd.c_str(), "r");
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) run.out.append(buf.data(), n);
  const int st = pclose(p);
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::ifstream err(err_file);
  // Reads the whole error file. Output is read before the folder is removed.
  run.err.assign(std::istreambuf_iterator<char>(err), {});
  std::filesystem::remove_all(home_template);
  return run;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops each newline, so a trailing newline yields no empty last line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Only the head and tail are compared, because the middle of the message holds a timestamp and
// target that vary.
bool is_log_event(const std::string& line, int level, const std::string& message) {
  const std::string head = R"({"event":"log://log","payload":{"level":)" + std::to_string(level) + R"(,"message":")";
  // The message begins with bracketed fields, so "] " closes the level bracket just before the
  // logged text.
  const std::string tail = "] " + message + R"("}})";
  return line.starts_with(head) && line.ends_with(tail);
}

TEST(DriverScript, RunsCommandsInOrderAndPrintsTheirEvents) {
  // A command, a wait that collects its event, a second command and its event: one back end throughout.
  const auto r = run_script(R"({"cmd":"log_event","args":{"level":"info","message":"first step"}}
{"sleep":0.5}

{"cmd":"log_event","args":{"level":"warn","message":"second step"}}
{"sleep":0.5}
)");
  // stderr is shown on failure to explain a nonzero status.
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = lines_of(r.out);
  // Each command prints its answer, and its log event follows during the sleep after it, giving
  // four lines in that order. Info maps to level 3 and warn to level 4.
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], R"({"cmd":"log_event","ok":null})");
  EXPECT_TRUE(is_log_event(lines[1], 3, "first step")) << lines[1];
  EXPECT_EQ(lines[2], R"({"cmd":"log_event","ok":null})");
  EXPECT_TRUE(is_log_event(lines[3], 4, "second step")) << lines[3];
}

TEST(DriverScript, RunsEveryLineAndExitsWithTheFirstFailure) {
  // Malformed lines report their 1-based line number, while command failures report the command
  // name. Every line runs even after a failure.
  const auto r = run_script(R"({"cmd":"nope_nope_x","args":{}}
not json
[1,2]
{"sleep":"soon"}
{"sleep":-1}
{"cmd":"log_event","sleep":1}
{"cmd":"",  "args":{}}
{"cmd":"log_event","args":[1]}
{"cmd":"log_event","extra":1}
{}
{"cmd":"log_event","args":{"level":"info"}}
{"cmd":"log_event","args":{"level":"info","message":"still runs"}}
)");
  EXPECT_EQ(r.status, 1);  // the failed command came first
  const std::vector<std::string> lines = lines_of(r.out);
  std::vector<std::string> without_events;
  for (const std::string& line : lines) {
    // Log events from the failing commands may interleave with the answers, so only answer and
    // error lines are compared.
    if (!line.starts_with(R"({"event":)")) without_events.push_back(line);
  }
  const std::vector<std::string> expected{
      R"({"cmd":"nope_nope_x","error":"Command nope_nope_x not found"})",
      R"({"line":2,"error":"the line is not JSON: expected ident at line 1 column 2"})",
      R"({"line":3,"error":"the line must be a JSON object"})",
      R"({"line":4,"error":"\"sleep\" takes a number of seconds and nothing else"})",
      R"({"line":5,"error":"\"sleep\" takes between 0 and 86400 seconds"})",
      R"({"line":6,"error":"the line needs either \"cmd\" or \"sleep\""})",
      R"({"line":7,"error":"\"cmd\" must be a command name"})",
      R"({"line":8,"error":"\"args\" must be a JSON object"})",
      R"({"line":9,"error":"unknown key \"extra\" beside \"cmd\""})",
      R"({"line":10,"error":"the line needs either \"cmd\" or \"sleep\""})",
  };
  // The two extra lines are the log_event lacking "message", which fails, and the last line, which
  // succeeds.
  ASSERT_GE(without_events.size(), expected.size() + 2) << r.out;
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(without_events[i], expected[i]);
  // Only the prefix is checked because the error text comes from argument decoding.
  EXPECT_TRUE(without_events[expected.size()].starts_with(R"({"cmd":"log_event","error":)"))
      << without_events[expected.size()];
  EXPECT_EQ(without_events[expected.size() + 1], R"({"cmd":"log_event","ok":null})");

  // Here the non-JSON second line is the first failure, so the status is 2 although a failing
  // command follows it.
  const auto bad_line_first = run_script("{\"sleep\":0}\n{oops\n{\"cmd\":\"nope_nope_x\"}\n");
  EXPECT_EQ(bad_line_first.status, 2);
  EXPECT_EQ(lines_of(bad_line_first.out).size(), 2u) << bad_line_first.out;
}

TEST(DriverScript, TakesNoOtherArguments) {
  // --script accepts no other argument, before or after it.
  EXPECT_EQ(run_driver("--script log_event").status, 2);
  EXPECT_EQ(run_driver("log_event --script").status, 2);
}

}  // namespace
