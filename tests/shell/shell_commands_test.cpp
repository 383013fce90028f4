/*
 * Tests the shell commands that register_shell_commands puts on a CommandRouter. Most tests use
 * the fixture's call: it parses a JSON argument text, wraps it in a Call aimed at a FakeApp rooted
 * in a scratch folder, and keeps the one ok-and-text answer the Responder gives. The tests then
 * check that answer and what the command left behind: files on disk and the FakeApp's record of
 * opened URLs and revealed paths. The snapshot tests also call save_snapshot and
 * snapshot_file_name directly, skipping the router, to reach their limits and name rules.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <vector>

#include "core/log.hpp"
#include "framework/router.hpp"
#include "shell/shell_commands.hpp"
#include "shell_test_support.hpp"
#include "support/fifo.hpp"

namespace dk {
namespace {

using testing::FakeApp;
using testing::Opened;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The outcome a Responder reported. On success, text is a JSON dump such as "null" or a quoted
// string, so tests compare it as serialized JSON.
struct Answer {
  bool ok;
  std::string text;
};

// Members are built in declaration order, so dir must stay above app, whose constructor takes
// dir.path(). The constructor registers every shell command before any test body runs.
struct ShellCommands : ::testing::Test {
  ShellCommands() { register_shell_commands(router); }

  // The answer starts as a failure with "<no answer>", so a command that never responds shows up
  // as a failed answer. The Responder writes into a local captured by reference, which means only
  // a response given before invoke returns is seen here.
  Answer call(const std::string& name, std::string args_json) {
    auto args = json::Value::parse(args_json);
    EXPECT_TRUE(args) << args_json;
    Answer answer{false, "<no answer>"};
    Call c;
    c.name = name;
    c.payload = std::move(*args);
    c.app = &app;
    c.responder = Responder([&answer](bool ok, std::string text) { answer = {ok, std::move(text)}; });
    invoke(router, std::move(c));
    return answer;
  }

  // at() throws once a test has erased the Pictures entry, so this helper is only usable while
  // that folder is still mapped.
  std::filesystem::path snapshots() const { return app.folders.at(Folder::Pictures) / "dravenkol"; }

  TempDir dir;
  FakeApp app{dir.path()};
  CommandRouter router;
};

// Every byte is 0x42 except the first min(4, size), which are copied from sig. For example, png(3)
// carries only three signature bytes and png(4) is exactly the signature.
std::vector<std::uint8_t> png(std::size_t size) {
  std::vector<std::uint8_t> bytes(size, 0x42);
  const std::uint8_t sig[] = {0x89, 0x50, 0x4E, 0x47};
  std::copy(sig, sig + std::min<std::size_t>(4, size), bytes.begin());
  return bytes;
}

// Only the exact lowercase words warn, error and info select their level. Case variants, the empty
// string and any other word such as debug all log as INFO. The escaped quotes in the JSON message
// appear unescaped in the log line.
TEST_F(ShellCommands, LogEventLevelsAreExactWords) {
  struct Case {
    const char* level;
    const char* shown;
  };
  for (const Case& c : {Case{"warn", "WARN"}, Case{"error", "ERROR"}, Case{"info", "INFO"}, Case{"WARN", "INFO"},
                        Case{"Error", "INFO"}, Case{"", "INFO"}, Case{"debug", "INFO"}}) {
    // A fresh Capture per case means a line logged by an earlier case cannot satisfy this case's
    // search.
    log::Capture capture;
    auto a = call("log_event", fmt::format(R"({{"level":"{}","message":"chart ready \"ES\""}})", c.level));
    EXPECT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, "null");
    EXPECT_NE(capture.text().find(fmt::format("[webview][{}] chart ready \"ES\"\n", c.shown)), std::string::npos)
        << c.level << ": " << capture.text();
  }
}

TEST_F(ShellCommands, OpenExternalTakesOnlyWebAddresses) {
  struct Case {
    const char* url;
    bool opens;
  };
  for (const Case& c : {Case{"https://example.com/a?b=c", true}, Case{"http://", true}, Case{"ftp://x", false},
                        Case{" https://x", false}, Case{"HTTPS://x", false}, Case{"Https://x", false},
                        Case{"javascript:alert(1)", false}, Case{"file:///etc/passwd", false},
                        Case{"https://x\n--new-window", false}, Case{"https://x\t", false}}) {
    // opened is cleared so each case checks only the opens it caused itself.
    app.opened.clear();
    // Building the arguments through json::Value and dump escapes the newline and tab, which would
    // otherwise be raw control characters inside the JSON text.
    json::Value args = json::Value::object({{"url", json::Value(c.url)}});
    auto a = call("open_external", args.dump());
    if (c.opens) {
      EXPECT_TRUE(a.ok) << c.url << ": " << a.text;
      EXPECT_EQ(app.opened, (std::vector<Opened>{{c.url, false}}));
    } else {
      EXPECT_FALSE(a.ok) << c.url;
      EXPECT_EQ(a.text, "refusing to open a non-web URL");
      EXPECT_TRUE(app.opened.empty()) << c.url;
    }
  }
}

// The Log folder does not exist at first. open_logs creates it and then reveals it with select
// false. Once the Log entry is erased, FakeApp::folder fails and its "unknown path" becomes the
// answer text unchanged.
TEST_F(ShellCommands, OpenLogsCreatesTheFolderAndOpensIt) {
  const auto logs = app.folders[Folder::Log];
  ASSERT_FALSE(std::filesystem::exists(logs));
  auto a = call("open_logs", "{}");
  EXPECT_TRUE(a.ok) << a.text;
  EXPECT_TRUE(std::filesystem::is_directory(logs));
  EXPECT_EQ(app.opened, (std::vector<Opened>{{logs.string(), false}}));

  app.folders.erase(Folder::Log);
  a = call("open_logs", "{}");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.text, "unknown path");
}

// Reading before any save answers null without creating AppData. A save stores the json argument
// as given, and a read hands it back as a JSON string.
TEST_F(ShellCommands, BackupRoundTripWithoutParsing) {
  auto a = call("read_config_backup", "{}");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, "null");
  EXPECT_FALSE(std::filesystem::exists(app.folders[Folder::AppData])) << "reading does not create the folder";

  a = call("save_config_backup", R"({"json":"abc"})");
  EXPECT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, "null");
  a = call("read_config_backup", "{}");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, "\"abc\"");

  const std::string unicode = "{\"note\":\"Gold \xE2\x86\x91 \\u00e9\"}";
  json::Value args = json::Value::object({{"json", json::Value(unicode)}});
  ASSERT_TRUE(call("save_config_backup", args.dump()).ok);
  EXPECT_EQ(read_file(app.folders[Folder::AppData] / "config.backup.json"), unicode);
  // No .tmp file is left behind after a successful save.
  EXPECT_FALSE(std::filesystem::exists(app.folders[Folder::AppData] / "config.backup.json.tmp"));
}

// After a first good save, a directory placed at the temporary path makes the next save fail. The
// error names the temporary path, and the earlier backup still reads "old".
TEST_F(ShellCommands, FailedBackupLeavesTheOldOneWhole) {
  const auto folder = app.folders[Folder::AppData];
  ASSERT_TRUE(call("save_config_backup", R"({"json":"old"})").ok);
  std::filesystem::create_directories(folder / "config.backup.json.tmp");  // the next write cannot happen
  auto a = call("save_config_backup", R"({"json":"new"})");
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.text.find("config.backup.json.tmp"), std::string::npos) << a.text;
  EXPECT_EQ(read_file(folder / "config.backup.json"), "old");
}

// Each case leaves a different object at the temporary path: a link to another file, a link to
// nothing, or a partial file. The save must still succeed without writing through a link, so the
// link target keeps its text, the dangling target is never created, and neither the temporary nor
// the backup ends up a link.
TEST_F(ShellCommands, AStaleTemporaryIsReplacedNeverFollowed) {
  const auto folder = app.folders[Folder::AppData];
  const auto tmp = folder / "config.backup.json.tmp";
  const auto victim = dir.path() / "victim.txt";
  struct Case {
    const char* what;
    std::function<void()> leave_behind;
  };
  const std::vector<Case> cases = {
      {"link to another file", [&] { std::filesystem::create_symlink(victim, tmp); }},
      {"dangling link", [&] { std::filesystem::create_symlink(dir.path() / "nowhere", tmp); }},
      {"half-written file", [&] { write_file(tmp, "{\"trunc"); }},
  };
  write_file(victim, "not yours");
  // The AppData folder is made first so the links can be created inside it.
  std::filesystem::create_directories(folder);
  int round = 0;
  for (const Case& c : cases) {
    c.leave_behind();
    // The round counter gives each case its own content, so a backup left over from the previous
    // case cannot pass the check.
    const std::string json = "saved " + std::to_string(++round);
    auto a = call("save_config_backup", json::Value::object({{"json", json::Value(json)}}).dump());
    EXPECT_TRUE(a.ok) << c.what << ": " << a.text;
    EXPECT_EQ(read_file(folder / "config.backup.json"), json) << c.what;
    // symlink_status inspects the link itself. A plain exists would follow a dangling link and
    // report false even if the link were still there.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(tmp))) << c.what;
    EXPECT_FALSE(std::filesystem::is_symlink(folder / "config.backup.json")) << c.what;
    EXPECT_EQ(read_file(victim), "not yours") << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "nowhere")) << c.what;
  }
}

TEST_F(ShellCommands, BackupErrorsReachThePage) {
  // The backup holds bytes that are not valid UTF-8, and reading it must fail with that reason
  // instead of handing the bytes to the page.
  write_file(app.folders[Folder::AppData] / "config.backup.json", "\xC3\x28");
  auto a = call("read_config_backup", "{}");
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.text.find("not valid UTF-8"), std::string::npos) << a.text;

  // With AppData unmapped, both read and save answer with the folder lookup's own "unknown path".
  app.folders.erase(Folder::AppData);
  EXPECT_EQ(call("read_config_backup", "{}").text, "unknown path");
  EXPECT_EQ(call("save_config_backup", R"({"json":"x"})").text, "unknown path");
}

// Each case puts something other than a regular file at the backup path. The read must fail with
// "could not read <path>: <reason>", where the reason is the system's error text or the command's
// own non-regular-file text, and must not block opening the FIFO.
TEST_F(ShellCommands, ABackupThatIsNotAFileIsAnErrorWithoutWaitingOrLosingIt) {
  const auto path = app.folders[Folder::AppData] / "config.backup.json";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"folder", [&] { write_file(path / "keep.txt", "someone's file"); }, "Is a directory"},
      {"fifo", [&] { test::make_fifo(path); }, "it is not a regular file"},
  };
  if (::geteuid() != 0) {  // root reads whatever the mode says
    cases.push_back({"unreadable file", [&] {
                       write_file(path, "{}");
                       std::filesystem::permissions(path, std::filesystem::perms::none);
                     }, "Permission denied"});
  }
  for (const Case& c : cases) {
    // remove_all clears whatever the previous case left, including a directory and its contents,
    // so each make starts from nothing.
    std::filesystem::remove_all(path);
    c.make();
    // The watch is set up after the FIFO exists and before the read, so it sees any open that
    // blocks.
    test::FifoWatch watch(path);
    const Answer a = call("read_config_backup", "{}");
    EXPECT_FALSE(watch.reader_waited()) << c.what << ": the read waited on the FIFO";
    EXPECT_FALSE(a.ok) << c.what;
    EXPECT_EQ(a.text, "could not read " + path.string() + ": " + c.reason) << c.what;
  }
}

// The last component is taken after either slash or backslash, and after a drive colon as in C:es.
// .png is appended unless the component already ends in it, and a trailing dot is dropped, so
// name. becomes name.png. A bare .png becomes .png.png. Empty, dot, dot-dot and directory-only
// names fall back to snapshot.png.
TEST(SnapshotName, LastComponentWithoutItsExtension) {
  struct Case {
    const char* name;
    const char* file;
  };
  for (const Case& c : {Case{"../x.png", "x.png"}, Case{"chart.tar.png", "chart.tar.png"}, Case{"", "snapshot.png"},
                        Case{".png", ".png.png"}, Case{"a/b/c.png", "c.png"}, Case{"a\\b\\c.png", "c.png"},
                        Case{"C:\\Users\\x\\es.png", "es.png"}, Case{"C:es", "es.png"}, Case{"ES 2026-12", "ES 2026-12.png"},
                        Case{"..", "snapshot.png"}, Case{".", "snapshot.png"}, Case{"a/..", "snapshot.png"},
                        Case{"dir/", "snapshot.png"}, Case{"/etc/passwd", "passwd.png"}, Case{"...png", "...png"},
                        Case{"name.", "name.png"}}) {
    EXPECT_EQ(snapshot_file_name(c.name), c.file) << c.name;
  }
  // With a length-10 string holding an embedded NUL, the last component after the slash is x,
  // giving x.png. In the next case the last component itself contains the NUL, so it falls back,
  // and the name with a raw high byte falls back too.
  EXPECT_EQ(snapshot_file_name(std::string("evil\0/../x", 10)), "x.png");
  EXPECT_EQ(snapshot_file_name(std::string("a\0b.png", 7)), "snapshot.png");
  EXPECT_EQ(snapshot_file_name("bad\xFF.png"), "snapshot.png");
}

// Exactly kSnapshotMaxBytes is accepted and written at that size. One byte more, a three-byte or
// empty input, and six bytes without the signature all get the same message, and none of them
// writes bad.png.
TEST_F(ShellCommands, SnapshotSizeAndSignatureLimits) {
  auto ok = save_snapshot(app, png(kSnapshotMaxBytes), "full");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(std::filesystem::file_size(*ok), kSnapshotMaxBytes);

  for (const auto& bytes : {png(kSnapshotMaxBytes + 1), png(3), std::vector<std::uint8_t>{},
                            std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10}}) {
    auto r = save_snapshot(app, bytes, "bad");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "snapshot must be a PNG under 32 MB");
  }
  EXPECT_FALSE(std::filesystem::exists(snapshots() / "bad.png"));

  // Four bytes, the signature alone, is the smallest accepted snapshot.
  auto four = save_snapshot(app, png(4), "four");
  ASSERT_TRUE(four);
  EXPECT_EQ(read_file(*four), "\x89PNG");
}

TEST_F(ShellCommands, SnapshotGoesUnderPicturesAndIsShownSelected) {
  // Bytes arrive as a JSON array of numbers. The name a/b/c.png reduces to c.png, the answer is
  // the JSON-dumped full path, and the file is revealed with select true.
  auto a = call("save_snapshot", R"({"bytes":[137,80,78,71,1,2],"name":"a/b/c.png"})");
  ASSERT_TRUE(a.ok) << a.text;
  const auto expected = snapshots() / "c.png";
  EXPECT_EQ(a.text, json::Value(expected.string()).dump());
  EXPECT_EQ(read_file(expected), std::string("\x89PNG\x01\x02", 6));
  EXPECT_EQ(app.opened, (std::vector<Opened>{{expected.string(), true}}));

  // The name c maps to the same c.png, so this second save overwrites the six-byte file with four
  // bytes.
  a = call("save_snapshot", R"({"bytes":[137,80,78,71],"name":"c"})");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(read_file(expected), "\x89PNG") << "a second save under one name replaces the first";
}

TEST_F(ShellCommands, SnapshotNamesNeverLeaveTheFolder) {
  // Every one of these names must land directly in the snapshots folder, with the folder's parent
  // never used.
  for (const char* name : {"../../escape", "..\\..\\escape", "/tmp/escape", "..", "./.", "a/../../b"}) {
    auto r = save_snapshot(app, png(8), name);
    ASSERT_TRUE(r) << name << ": " << r.error();
    EXPECT_EQ(std::filesystem::path(*r).parent_path(), snapshots()) << name;
  }
  // Only the scratch root's top level is listed. These saves create nothing else there, so any
  // entry besides Pictures would mean a write went outside it.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_TRUE(entry.path().filename() == "Pictures") << "nothing outside Pictures: " << entry.path();
  }
}

// A link already sitting at the target name makes the save fail rather than write through it, and
// the file it points to keeps its text.
TEST_F(ShellCommands, SnapshotDoesNotWriteThroughALink) {
  const auto outside = dir.path() / "outside.txt";
  write_file(outside, "keep me");
  std::filesystem::create_directories(snapshots());
  std::filesystem::create_symlink(outside, snapshots() / "linked.png");
  auto r = save_snapshot(app, png(8), "linked");
  EXPECT_FALSE(r);
  EXPECT_EQ(read_file(outside), "keep me");
}

TEST_F(ShellCommands, SnapshotChecksComeFirstThenThePicturesFolder) {
  // The bytes are checked before the Pictures folder is looked up. With the folder unmapped, two
  // bytes still get the PNG error, eight bytes reach the lookup and get "unknown path", and
  // nothing is revealed.
  app.folders.erase(Folder::Pictures);
  EXPECT_EQ(save_snapshot(app, png(2), "x").error(), "snapshot must be a PNG under 32 MB");
  EXPECT_EQ(save_snapshot(app, png(8), "x").error(), "unknown path");
  EXPECT_TRUE(app.opened.empty());
}

TEST_F(ShellCommands, SnapshotArgumentsAreTyped) {
  // 256 does not fit a byte, so converting bytes fails, with an error naming the key and the
  // command. A missing name gets the exact text checked below. In both cases the snapshots folder
  // is never created, so arguments are checked before any disk work.
  auto a = call("save_snapshot", R"({"bytes":[137,80,78,256],"name":"x"})");
  EXPECT_FALSE(a.ok);
  EXPECT_TRUE(a.text.starts_with("invalid args `bytes` for command `save_snapshot`: ")) << a.text;
  a = call("save_snapshot", R"({"bytes":[137,80,78,71]})");
  EXPECT_EQ(a.text, "invalid args `name` for command `save_snapshot`: command save_snapshot missing required key name");
  EXPECT_FALSE(std::filesystem::exists(snapshots()));
}

}  // namespace
}  // namespace dk
