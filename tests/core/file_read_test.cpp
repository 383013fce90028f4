// Whole-file reads: the bytes of a plain file, none for no file, and an error text without waiting for anything
// that is not a plain file.
#include "core/file_read.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/fifo.hpp"
#include "support/temp_dir.hpp"

namespace dk {
namespace {

// A missing file and a dangling link both succeed with an empty optional, not an error, while an
// empty file succeeds with an empty string, so callers can tell "no file" from "empty file".
TEST(ReadWholeFile, PlainFilesWholeAndNothingForNoFile) {
  test::TempDir dir;
  const auto path = dir.path() / "a.json";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::optional<std::string> bytes;
  };
  const std::string big(200'000, 'x');  // more than one read
  const std::vector<Case> cases = {
      {"missing", [] {}, std::nullopt},
      {"empty", [&] { test::write_file(path, ""); }, std::string()},
      {"bytes", [&] { test::write_file(path, std::string("a\0b\n", 4)); }, std::string("a\0b\n", 4)},
      {"big", [&] { test::write_file(path, big); }, big},
      {"link to a file", [&] {
         test::write_file(dir.path() / "target", "linked");
         // The link is made at path itself, so the read has to follow it to the target's bytes.
         std::filesystem::create_symlink(dir.path() / "target", path);
       }, std::string("linked")},
      {"dangling link", [&] { std::filesystem::create_symlink(dir.path() / "nowhere", path); }, std::nullopt},
  };
  for (const Case& c : cases) {
    // remove_all clears what the previous case left at path, a folder, file or link, so each make
    // starts from nothing.
    std::filesystem::remove_all(path);
    c.make();
    const auto read = read_whole_file(path);
    ASSERT_TRUE(read) << c.what << ": " << read.error();
    EXPECT_EQ(*read, c.bytes) << c.what;
  }
}

// Every case must fail with "could not read <path>: <reason>", where the reason is the system's
// message except for a fifo, which gets the module's own text.
TEST(ReadWholeFile, WhatCannotBeReadIsAnErrorTextAndAFifoIsNeverOpened) {
  test::TempDir dir;
  const auto path = dir.path() / "a.json";
  const auto pipe = dir.path() / "pipe";
  struct Case {
    const char* what;
    std::function<void()> make;
    std::filesystem::path read_at;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"folder", [&] { std::filesystem::create_directories(path); }, path, "Is a directory"},
      {"fifo", [&] { test::make_fifo(pipe); }, pipe, "it is not a regular file"},
      {"link to a fifo", [&] {
         test::make_fifo(pipe);
         std::filesystem::create_symlink(pipe, path);
       }, path, "it is not a regular file"},
      {"parent is a file", [&] { test::write_file(dir.path() / "file", "x"); }, dir.path() / "file" / "a.json",
       "Not a directory"},
  };
  if (::geteuid() != 0) {  // root reads whatever the mode says
    cases.push_back({"unreadable", [&] {
                       test::write_file(path, "secret");
                       std::filesystem::permissions(path, std::filesystem::perms::none);
                     }, path, "Permission denied"});
  }
  for (const Case& c : cases) {
    std::filesystem::remove_all(path);
    std::filesystem::remove_all(pipe);
    c.make();
    // The watch is created on the pipe path in every case, and reader_waited must stay false,
    // which is how the test shows the read never blocked opening a fifo, whether named directly or
    // through a link.
    test::FifoWatch watch(pipe);
    const auto read = read_whole_file(c.read_at);
    EXPECT_FALSE(watch.reader_waited()) << c.what;
    ASSERT_FALSE(read) << c.what;
    // For the parent-is-a-file case the path named in the message is the full path asked for, not
    // the file in its way.
    EXPECT_EQ(read.error(), "could not read " + c.read_at.string() + ": " + c.reason) << c.what;
  }
}

}  // namespace
}  // namespace dk
