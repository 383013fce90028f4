#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>
#include <sys/wait.h>

namespace {

struct Run {
  int status;
  std::string out;
  std::string err;
};

// Runs the driver with the given shell-quoted arguments, capturing stdout and stderr.
Run run_driver(const std::string& args) {
  std::string err_file = ::testing::TempDir() + "driver_err.txt";
  std::string cmd = std::string(DK_INVOKE_PATH) + " " + args + " 2>" + err_file;
  Run r{};
  FILE* p = popen(cmd.c_str(), "r");
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  FILE* e = fopen(err_file.c_str(), "r");
  while (e && (n = fread(buf.data(), 1, buf.size(), e)) > 0) r.err.append(buf.data(), n);
  if (e) fclose(e);
  return r;
}

TEST(Driver, UnknownCommandAndUsage) {
  auto r = run_driver("nope_nope_x");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Command nope_nope_x not found\n");

  r = run_driver("nope_nope_x '{\"a\":1}' --wait 0.1");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Command nope_nope_x not found\n");

  r = run_driver("kraken_status '[1'");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "the argument text is not JSON: EOF while parsing a list at line 1 column 2\n");

  r = run_driver("");
  EXPECT_EQ(r.status, 2);
}

// The whole table, one line per command, sorted: today the 25 commands of the shell, the settings, the store and
// the sign-in.
TEST(Driver, ListPrintsTheCommandTable) {
  const ::Run r = run_driver("--list");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < r.out.size();) {
    const std::size_t end = r.out.find('\n', start);
    lines.push_back(r.out.substr(start, end - start));
    start = end == std::string::npos ? r.out.size() : end + 1;
  }
  EXPECT_EQ(lines.size(), 25u) << r.out;
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
  for (const char* line : {"data_keys_present | sync | -", "log_event | sync | level: string; message: string",
                           "oauth_begin | async | (app); provider: string",
                           "journal_import | sync | rows: list of record JournalRow"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  }
}

}  // namespace
