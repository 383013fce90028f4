#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <ostream>

#include "core/log.hpp"
#include "records/json_value.hpp"
#include "runtime/runtime.hpp"
#include "framework/app_info.hpp"
#include "shell/log_sinks.hpp"
#include "shell/setup.hpp"
#include "shell_test_support.hpp"

namespace dk {
namespace {

// "[YYYY-MM-DD][HH:MM:SS]" followed by exactly `rest`.
bool is_log_line(std::string_view line, std::string_view rest) {
  // In kShape each '0' stands for any digit, and every other character must match exactly.
  constexpr std::string_view kShape = "[0000-00-00][00:00:00]";
  // The length check comes first, so the substr and the indexing below stay within the line.
  if (line.size() != kShape.size() + rest.size() || line.substr(kShape.size()) != rest) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    // A letter where kShape has '0' fails, and so does a digit where kShape has '-' or a bracket.
    if (kShape[i] == '0' ? !digit : line[i] != kShape[i]) return false;
  }
  return true;
}

// When there is no newline, find returns npos and substr keeps the whole text.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

using testing::FakeApp;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

struct FileRuleCase {
  const char* name;
  std::size_t existing;           // bytes already in the file before it is opened (0: no file)
  // The limit passed to LogFile::open.
  std::uint64_t limit;
  // Sizes of the writes in order. Batch i is filled with the letter 'a'+i, so new bytes differ
  // from the old 'o' bytes.
  std::vector<std::size_t> batches;
  std::size_t expected_size;      // after every batch
  std::size_t expected_existing;  // how many of the old bytes survive
};

// Lets gtest print the case name instead of dumping the struct's bytes.
void PrintTo(const FileRuleCase& c, std::ostream* out) { *out << c.name; }

class LogFileRule : public ::testing::TestWithParam<FileRuleCase> {};

TEST_P(LogFileRule, KeepsOneFileWithinTheLimit) {
  const auto& c = GetParam();
  TempDir dir;
  const auto path = dir.path() / "logs" / "dravenkol.log";
  // existing of 0 leaves the path absent, so open must create the file and its logs folder.
  if (c.existing > 0) write_file(path, std::string(c.existing, 'o'));
  auto file = LogFile::open(path, c.limit);
  ASSERT_TRUE(file) << file.error();
  for (std::size_t i = 0; i < c.batches.size(); ++i) (*file)->write(std::string(c.batches[i], static_cast<char>('a' + i)));
  const std::string text = read_file(path);
  EXPECT_EQ(text.size(), c.expected_size);
  EXPECT_EQ((*file)->size(), c.expected_size);
  // The first non-'o' byte sits right after the surviving old bytes; for under_limit_kept, 60 'o'
  // then 40 'a' puts it at index 60. When every byte is old, find gives npos.
  EXPECT_EQ(text.find_first_not_of('o'), c.expected_existing == text.size() ? std::string::npos : c.expected_existing);
  // Starting afresh truncates the same file rather than keeping a second one beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1) << "only one log file";
}

// Worked cases: rotates_mid_run writes 60, then 90, then 20 would make 110, over 100, so the file
// restarts at 20 and ends at 25. huge_batch_after_lines restarts before its 250 bytes and writes
// them whole. real_limit_one_past has 4,999,990 plus 11, which passes the limit, so 11 remain.
INSTANTIATE_TEST_SUITE_P(
    Limits, LogFileRule,
    ::testing::Values(
        FileRuleCase{"fresh", 0, 100, {10, 20}, 30, 0},
        FileRuleCase{"at_limit_at_start", 100, 100, {10}, 10, 0},
        FileRuleCase{"over_limit_at_start", 150, 100, {}, 0, 0},
        FileRuleCase{"under_limit_kept", 60, 100, {40}, 100, 60},
        FileRuleCase{"next_batch_would_pass", 95, 100, {10}, 10, 0},
        FileRuleCase{"rotates_mid_run", 0, 100, {60, 30, 20, 5}, 25, 0},
        FileRuleCase{"huge_batch_never_split", 0, 100, {250}, 250, 0},
        FileRuleCase{"huge_batch_after_lines", 0, 100, {10, 250}, 250, 0},
        FileRuleCase{"real_limit_at_start", 5'000'000, kLogFileLimit, {40}, 40, 0},
        FileRuleCase{"real_limit_just_under", 4'999'990, kLogFileLimit, {10}, 5'000'000, 4'999'990},
        FileRuleCase{"real_limit_one_past", 4'999'990, kLogFileLimit, {11}, 11, 0}),
    [](const auto& info) { return std::string(info.param.name); });

std::filesystem::perms mode_of(const std::filesystem::path& path) {
  // symlink_status reads a link's own mode instead of its target's, and mask keeps only the
  // permission bits.
  return std::filesystem::symlink_status(path).permissions() & std::filesystem::perms::mask;
}

TEST(LogFilePlace, AnExistingFileIsMadeOwnerOnlyAndKept) {
  TempDir dir;
  const auto path = dir.path() / "dravenkol.log";
  write_file(path, "old\n");
  // Starting at 0644 shows that open narrows the mode to 0600 while keeping the contents.
  std::filesystem::permissions(path, std::filesystem::perms(0644));
  auto file = LogFile::open(path, 100);
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(mode_of(path), std::filesystem::perms(0600));
  (*file)->write("new\n");
  EXPECT_EQ(read_file(path), "old\nnew\n");

  (*file)->write(std::string(120, 'x'));  // begun afresh past the limit: still owner only
  EXPECT_EQ(mode_of(path), std::filesystem::perms(0600));
}

TEST(LogFilePlace, ANameThatIsNotAPlainFileIsRefusedAndLeftAlone) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& at, const std::filesystem::path& elsewhere)> make;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"link to a file", [](const auto& at, const auto& elsewhere) {
         write_file(elsewhere, "someone else's\n");
         std::filesystem::permissions(elsewhere, std::filesystem::perms(0644));
         std::filesystem::create_symlink(elsewhere, at);
       }, "it is a symbolic link"},
      {"dangling link", [](const auto& at, const auto& elsewhere) { std::filesystem::create_symlink(elsewhere, at); },
       "it is a symbolic link"},
      {"fifo", [](const auto& at, const auto&) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       "it is not a regular file"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const auto path = dir.path() / "dravenkol.log";
    const auto elsewhere = dir.path() / "elsewhere";
    c.make(path, elsewhere);
    auto file = LogFile::open(path, 100);
    ASSERT_FALSE(file) << c.what;
    EXPECT_EQ(file.error(), "could not open the log file " + path.string() + ": " + c.reason) << c.what;
    // When a link pointed at a file, that file's contents and mode must stay as made.
    if (std::filesystem::exists(elsewhere)) {
      EXPECT_EQ(read_file(elsewhere), "someone else's\n") << c.what;
      EXPECT_EQ(mode_of(elsewhere), std::filesystem::perms(0644)) << c.what;
    } else {
      // For the dangling link, open must not have created a file through it.
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(elsewhere))) << c.what << ": created";
    }
  }
}

TEST(LogLine, FormatIsUtcWithTargetAndLevel) {
  // 2026-12-17 00:48:33 UTC
  const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1797468513));
  // The time is printed in UTC, then the target, then the upper-case level, then the message.
  EXPECT_EQ(log::format_line(when, log::Level::Error, "store", "could not open"),
            "[2026-12-17][00:48:33][store][ERROR] could not open");
  // An empty message still leaves the space after the level.
  EXPECT_EQ(log::format_line(when, log::Level::Warn, "webview", ""), "[2026-12-17][00:48:33][webview][WARN] ");
}

TEST(Logging, InstalledSinksWriteTheFileAndTellThePageFromTheRuntime) {
  TempDir dir;
  FakeApp app(dir.path());
  // emit_probe runs at each emit, so FakeApp records whether that emit ran on a runtime pool
  // thread.
  app.emit_probe = [] { return Runtime::on_pool_thread(); };
  auto logging = Logging::install(app, dir.path() / "logs", {.console = false});
  ASSERT_TRUE(logging) << logging.error();

  log::warn("config", "key {} is empty", "polygon");
  // Debug is below the Info threshold, so the file holds only the warn line.
  log::debug("config", "dropped below Info");

  const std::string text = read_file(dir.path() / "logs" / "dravenkol.log");
  EXPECT_TRUE(is_log_line(text, "[config][WARN] key polygon is empty\n")) << text;

  // Page events are emitted from runtime tasks, so the test waits for them before locking the
  // event list.
  ASSERT_TRUE(app.wait_events(1));
  std::lock_guard lock(app.mutex);
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(app.events[0].first, "log://log");
  // The event's message is the file line without its newline, and warn maps to level 4.
  std::string line = text.substr(0, text.size() - 1);
  EXPECT_EQ(app.events[0].second, "{\"level\":4,\"message\":\"" + line + "\"}");
  EXPECT_TRUE(app.on_emit_thread_is_pool[0]) << "the event is emitted from a runtime task";
}

TEST(Logging, ThePageGetsEveryThreadsLinesInTheOrderTheyWereLogged) {
  TempDir dir;
  FakeApp app(dir.path());
  auto logging = Logging::install(app, dir.path() / "logs", {.console = false});
  ASSERT_TRUE(logging) << logging.error();

  constexpr int kThreads = 4;
  constexpr int kLines = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread logs its index and a counter. Threads may interleave, but each thread's own
    // counter must arrive in order.
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) log::info("order_test", "{} {}", t, i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(app.wait_events(kThreads * kLines));

  std::vector<int> next(kThreads, 0);
  std::vector<std::string> inversions;
  std::lock_guard lock(app.mutex);
  for (const auto& [name, payload] : app.events) {
    ASSERT_EQ(name, "log://log");
    const auto event = json::Value::parse(payload);
    ASSERT_TRUE(event) << payload;
    const std::string& line = event->find("message")->as_string();
    constexpr std::string_view kMark = "[order_test][INFO] ";
    const auto at = line.find(kMark);
    if (at == std::string::npos) continue;  // a line logged elsewhere meanwhile
    int t = -1;
    int i = -1;
    ASSERT_EQ(std::sscanf(line.c_str() + at + kMark.size(), "%d %d", &t, &i), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    // next[t] is the counter expected next from thread t. Resetting it after a gap reports each
    // inversion once instead of every later line.
    if (i != next[t]) inversions.push_back(fmt::format("thread {}: line {} came when {} was due", t, i, next[t]));
    next[t] = i + 1;
  }
  EXPECT_TRUE(inversions.empty()) << inversions.size() << " out of order, first: " << inversions.front();
  // This also proves every thread's last line arrived.
  EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
}

// A flush returns once every line logged before it has reached the page: what a listener that subscribes next
// (the command driver after the set-up) must not hear again.
TEST(Logging, AFlushReturnsOnceTheLinesLoggedBeforeItReachedThePage) {
  TempDir dir;
  FakeApp app(dir.path());
  auto logging = Logging::install(app, dir.path() / "logs", {.console = false});
  ASSERT_TRUE(logging) << logging.error();
  constexpr int kLines = 200;
  for (int i = 0; i < kLines; ++i) log::info("flush_test", "line {}", i);
  (*logging)->flush_page();

  std::lock_guard lock(app.mutex);
  const auto seen = std::count_if(app.events.begin(), app.events.end(), [](const auto& event) {
    return event.second.find("[flush_test][INFO] line ") != std::string::npos;
  });
  // There is no wait here: flush_page alone must have delivered all 200 lines before returning.
  EXPECT_EQ(seen, kLines);
}

TEST(Logging, LevelNumbersOfThePageEvent) {
  // Levels map from Trace 1 up to Error 5, and the message is JSON-escaped, as the quote in the
  // Info case shows.
  EXPECT_EQ(log_event_payload(log::Level::Error, "x"), R"({"level":5,"message":"x"})");
  EXPECT_EQ(log_event_payload(log::Level::Warn, "x"), R"({"level":4,"message":"x"})");
  EXPECT_EQ(log_event_payload(log::Level::Info, "a\"b"), R"({"level":3,"message":"a\"b"})");
  EXPECT_EQ(log_event_payload(log::Level::Debug, "x"), R"({"level":2,"message":"x"})");
  EXPECT_EQ(log_event_payload(log::Level::Trace, "x"), R"({"level":1,"message":"x"})");
}

TEST(Logging, DetachedPageSinkSendsNothingMore) {
  TempDir dir;
  FakeApp app(dir.path());
  auto logging = Logging::install(app, dir.path() / "logs", {.console = false});
  ASSERT_TRUE(logging);
  (*logging)->detach_page();
  log::info("app_lib", "after detach");
  // Once the runtime is drained, any event queued before or after the detach would already be out.
  // Zero events shows none was queued, while the file sink still wrote the line.
  Runtime::shutdown();  // every queued task has run or gone
  EXPECT_EQ(app.event_count(), 0u);
  EXPECT_NE(read_file(dir.path() / "logs" / "dravenkol.log").find("after detach"), std::string::npos);
}

TEST(Logging, RemovedWithTheLoggingObject) {
  TempDir dir;
  FakeApp app(dir.path());
  {
    // With page off, only the file sink is installed, and it goes when logging leaves this scope.
    auto logging = Logging::install(app, dir.path() / "logs", {.console = false, .page = false});
    ASSERT_TRUE(logging);
    log::info("app_lib", "kept");
  }
  log::info("app_lib", "not kept");
  const std::string text = read_file(dir.path() / "logs" / "dravenkol.log");
  EXPECT_NE(text.find("kept"), std::string::npos);
  EXPECT_EQ(text.find("not kept"), std::string::npos);
}

struct SetupFixture : ::testing::Test {
  TempDir dir;
  FakeApp app{dir.path()};
  std::vector<std::string> calls;
  // The store step fails and the others succeed. Each records its label when run, so the test can
  // see order and that a failure does not stop later steps.
  SetupSteps steps() {
    SetupSteps s;
    // Each step carries the log target, the message logged on failure, and the function to run.
    s.push_back({"store", "could not open the store, journal falls back to local storage",
                 [this](AppHandle&) -> Result<void> {
                   calls.push_back("store");
                   return fail("disk I/O error");
                 }});
    s.push_back({"recorders", "could not start the recorders", [this](AppHandle&) -> Result<void> {
                   calls.push_back("recorders");
                   return {};
                 }});
    s.push_back({"config", "could not load the stored keys", [this](AppHandle&) -> Result<void> {
                   calls.push_back("keys");
                   return {};
                 }});
    return s;
  }
  std::string log_text() { return read_file(app.folders[Folder::Log] / "dravenkol.log"); }
};

TEST_F(SetupFixture, StartLineFirstThenStoreFailureLoggedAndStartUpGoesOn) {
  auto logging = app_setup(app, {.console = false, .page = false}, steps());
  ASSERT_TRUE(logging) << logging.error();
  // The store failure does not stop the later steps.
  EXPECT_EQ(calls, (std::vector<std::string>{"store", "recorders", "keys"}));
  const std::string text = log_text();
  // The start line comes before anything the steps log.
  EXPECT_TRUE(is_log_line(first_line(text), "[app_lib][INFO] dravenkol 0.2.5 started")) << text;
  // A failed step is logged at ERROR under its target as its message, a colon, and the step's
  // error text.
  EXPECT_NE(text.find("[store][ERROR] could not open the store, journal falls back to local storage: disk I/O error\n"),
            std::string::npos)
      << text;
}

TEST_F(SetupFixture, OversizedFileAtStartIsBegunAfresh) {
  // 5,000,000 bytes is the real limit, so set-up begins the file afresh and none of the old bytes
  // remain.
  write_file(app.folders[Folder::Log] / "dravenkol.log", std::string(5'000'000, 'x'));
  auto logging = app_setup(app, {.console = false, .page = false}, {});
  ASSERT_TRUE(logging);
  const std::string text = log_text();
  EXPECT_EQ(text.find('x'), std::string::npos);
  EXPECT_NE(text.find("[app_lib][INFO] dravenkol 0.2.5 started"), std::string::npos);
}

TEST_F(SetupFixture, NoLogFolderFailsTheSetUp) {
  // With no log folder the set-up fails before any step runs.
  app.folders.erase(Folder::Log);
  auto logging = app_setup(app, {.console = false}, steps());
  ASSERT_FALSE(logging);
  EXPECT_EQ(logging.error(), "unknown path");
  EXPECT_TRUE(calls.empty());
}

TEST_F(SetupFixture, UnwritableLogFolderFailsTheSetUp) {
  // A regular file in the parent's place makes creating the logs folder fail.
  write_file(dir.path() / "blocker", "a file where the log folder should be");
  app.folders[Folder::Log] = dir.path() / "blocker" / "logs";
  auto logging = app_setup(app, {.console = false}, steps());
  ASSERT_FALSE(logging);
  EXPECT_NE(logging.error().find("could not create the log folder"), std::string::npos) << logging.error();
}

}  // namespace
}  // namespace dk
