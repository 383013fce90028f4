/*
 * Tests folder resolution from an injected environment and the opener that launches external
 * programs. env_of turns a map into the EnvLookup that resolve_folder reads in place of the
 * process environment. resolved flattens success and error into one comparable string. The opener
 * tests swap in small shell scripts that record their arguments to a file, so each check reads
 * exactly what the opener passed. wait_idle is called before each record is read.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <vector>

#include "../shell/shell_test_support.hpp"
#include "platform/folders.hpp"
#include "platform/opener.hpp"
#include "support/fifo.hpp"

namespace dk::platform {
namespace {

using dk::testing::read_file;
using dk::testing::TempDir;
using dk::testing::write_file;

// Captures vars by value, so the lookup stays valid after the argument is gone; a name absent from
// the map reads as unset.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Errors get an "error: " prefix so a single EXPECT_EQ compares both outcomes.
std::string resolved(Folder which, const EnvLookup& env) {
  auto r = resolve_folder(which, env);
  return r ? r->string() : "error: " + r.error();
}

TEST(Folders, XdgDataHomeOrTheHomeDefault) {
  struct Case {
    std::map<std::string, std::string> env;
    Folder folder;
    std::string expected;
  };
  // The cases cover several rules. XDG_DATA_HOME wins only when absolute, and a relative one falls
  // back to HOME. HOME may be missing when XDG_DATA_HOME is absolute. An empty or relative HOME
  // with nothing usable is an error, as is Pictures without HOME.
  const std::vector<Case> cases = {
      {{{"HOME", "/home/t"}}, Folder::AppData, "/home/t/.local/share/com.dravenkol.desktop"},
      {{{"HOME", "/home/t"}}, Folder::LocalData, "/home/t/.local/share/com.dravenkol.desktop"},
      {{{"HOME", "/home/t"}}, Folder::Log, "/home/t/.local/share/com.dravenkol.desktop/logs"},
      {{{"HOME", "/home/t"}, {"XDG_DATA_HOME", "/data"}}, Folder::AppData, "/data/com.dravenkol.desktop"},
      {{{"HOME", "/home/t"}, {"XDG_DATA_HOME", "/data"}}, Folder::Log, "/data/com.dravenkol.desktop/logs"},
      {{{"HOME", "/home/t"}, {"XDG_DATA_HOME", "relative/data"}}, Folder::AppData,
       "/home/t/.local/share/com.dravenkol.desktop"},
      {{{"XDG_DATA_HOME", "/data"}}, Folder::Log, "/data/com.dravenkol.desktop/logs"},
      {{}, Folder::AppData, "error: unknown path"},
      {{{"HOME", ""}}, Folder::Log, "error: unknown path"},
      {{{"HOME", "relative"}}, Folder::AppData, "error: unknown path"},
      {{}, Folder::Pictures, "error: unknown path"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolved(c.folder, env_of(c.env)), c.expected);
}

TEST(Folders, PicturesFromUserDirs) {
  TempDir dir;
  const std::string home = (dir.path() / "home").string();
  const std::string config = (dir.path() / "config").string();
  auto env = env_of({{"HOME", home}, {"XDG_CONFIG_HOME", config}});
  // With no user-dirs.dirs file, Pictures defaults to HOME/Pictures.
  EXPECT_EQ(resolved(Folder::Pictures, env), home + "/Pictures") << "no user-dirs.dirs";

  struct Case {
    const char* line;
    std::string expected;
  };
  // Each case rewrites the file. "$HOME" is expanded, and a value that is just HOME, with or
  // without a trailing slash, is an error. A file lacking the pictures entry, or giving a relative
  // value, falls back to HOME/Pictures.
  for (const Case& c : {Case{"XDG_PICTURES_DIR=\"$HOME/Bilder\"", home + "/Bilder"},
                        Case{"XDG_PICTURES_DIR=\"/srv/pictures\"", "/srv/pictures"},
                        Case{"XDG_PICTURES_DIR=\"$HOME/\"", "error: unknown path"},
                        Case{"XDG_PICTURES_DIR=\"$HOME\"", "error: unknown path"},
                        Case{"XDG_DESKTOP_DIR=\"$HOME/Desktop\"", home + "/Pictures"},
                        Case{"XDG_PICTURES_DIR=\"relative\"", home + "/Pictures"}}) {
    write_file(dir.path() / "config" / "user-dirs.dirs", std::string("# written by xdg-user-dirs-update\n") + c.line + "\n");
    EXPECT_EQ(resolved(Folder::Pictures, env), c.expected) << c.line;
  }
}

TEST(Folders, AUserDirsThatIsNotAFileCountsAsAbsent) {
  TempDir dir;
  const std::string home = (dir.path() / "home").string();
  const auto user_dirs = dir.path() / "config" / "user-dirs.dirs";
  auto env = env_of({{"HOME", home}, {"XDG_CONFIG_HOME", (dir.path() / "config").string()}});
  struct Case {
    const char* what;
    std::function<void()> make;
  };
  const std::vector<Case> cases = {
      {"folder", [&] { std::filesystem::create_directories(user_dirs); }},
      {"fifo", [&] { dk::test::make_fifo(user_dirs); }},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(user_dirs);
    c.make();
    // The watch tells whether a reader opened the FIFO and blocked. Resolution must treat a path
    // that is not a regular file as absent without waiting on it.
    dk::test::FifoWatch watch(user_dirs);
    EXPECT_EQ(resolved(Folder::Pictures, env), home + "/Pictures") << c.what;
    EXPECT_FALSE(watch.reader_waited()) << c.what << ": the read waited on the FIFO";
  }
}

// A stand-in program that appends its arguments, one per line, then "--", to a record file, and exits with `code`.
std::filesystem::path fake_program(const TempDir& dir, const std::string& name, int code) {
  auto path = dir.path() / name;
  const auto record = dir.path() / (name + ".args");
  write_file(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record.string() + "'; done\necho -- >> '" +
                       record.string() + "'\nexit " + std::to_string(code) + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(Opener, AddressesGoAsOneArgumentNeverThroughAShell) {
  TempDir dir;
  SystemOpener opener({.open = fake_program(dir, "open", 0).string(), .dbus_send = "/nonexistent/dbus-send"});
  // The address mixes spaces, quotes, $(...) and backticks. Finding it as one unchanged line in
  // the record shows it arrived as a single argument with nothing expanded.
  const std::string url = "https://example.com/?q=a b&c='$(touch /tmp/x)';`id`\"";
  ASSERT_TRUE(opener.open_url(url));
  opener.wait_idle();
  EXPECT_EQ(read_file(dir.path() / "open.args"), url + "\n--\n");
}

TEST(Opener, RevealSelectsThroughTheFileManagerElseOpensTheFolder) {
  TempDir dir;
  const auto file = dir.path() / "Pictures" / "dravenkol" / "ES, 5m.png";
  {
    // With both handlers succeeding, reveal goes through the file manager's ShowItems call with
    // the file's URI, and the plain opener is never started.
    SystemOpener opener({.open = fake_program(dir, "open", 0).string(), .dbus_send = fake_program(dir, "dbus", 0).string()});
    ASSERT_TRUE(opener.reveal(file, true));
    opener.wait_idle();
    const std::string args = read_file(dir.path() / "dbus.args");
    EXPECT_NE(args.find("org.freedesktop.FileManager1.ShowItems\n"), std::string::npos) << args;
    EXPECT_NE(args.find("array:string:" + file_uri(file) + "\n"), std::string::npos) << args;
    // The comma in "ES, 5m.png" has to be percent-encoded inside the URI.
    EXPECT_EQ(file_uri(file).find(','), std::string::npos) << "a comma would split the D-Bus array";
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "open.args")) << "the file manager answered";
  }
  {
    // A D-Bus sender that exits with 1 makes reveal fall back to opening the file's parent folder.
    SystemOpener opener({.open = fake_program(dir, "open2", 0).string(), .dbus_send = fake_program(dir, "nodbus", 1).string()});
    ASSERT_TRUE(opener.reveal(file, true));
    opener.wait_idle();
    EXPECT_EQ(read_file(dir.path() / "open2.args"), file.parent_path().string() + "\n--\n");
  }
  {
    SystemOpener opener({.open = fake_program(dir, "open3", 0).string(), .dbus_send = "/nonexistent/dbus-send"});
    // With the second argument false, the path given is opened as it stands.
    ASSERT_TRUE(opener.reveal(dir.path() / "logs", false));
    opener.wait_idle();
    EXPECT_EQ(read_file(dir.path() / "open3.args"), (dir.path() / "logs").string() + "\n--\n");
  }
}

TEST(Opener, AMissingHandlerIsAnErrorText) {
  SystemOpener opener({.open = "/nonexistent/xdg-open", .dbus_send = "/nonexistent/dbus-send"});
  auto r = opener.open_url("https://example.com");
  ASSERT_FALSE(r);
  // The error text joins the program path with the system's message for the failed start.
  EXPECT_EQ(r.error(), "could not start /nonexistent/xdg-open: No such file or directory");
  // reveal fails too when neither handler can be started.
  EXPECT_FALSE(opener.reveal("/tmp/x.png", true));
}

TEST(Opener, FileUriEncodesEverythingButPlainCharacters) {
  // Space, comma, '#' and '%' are each percent-encoded, while letters, digits, dots and slashes
  // stay as they are.
  EXPECT_EQ(file_uri("/home/t/Pictures/dravenkol/ES 5m,#1%.png"),
            "file:///home/t/Pictures/dravenkol/ES%205m%2C%231%25.png");
  // Each byte above ASCII is percent-encoded separately.
  EXPECT_EQ(file_uri("/h/\xC3\xA9.png"), "file:///h/%C3%A9.png");
}

}  // namespace
}  // namespace dk::platform
