// The events archive file: what loads as empty, the merge's window, order and ids, and saves into new folders.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events/archive.hpp"
#include "pipeline_support.hpp"

namespace dk::test {
namespace {

// A missing file, an empty array, empty text, an object, a good file cut by one byte, and an entry
// lacking a title all load as an empty list; only the untouched good text loads its one event.
TEST(EventsArchive, DamagedFilesLoadEmpty) {
  TempDir dir;
  const auto path = dir.path() / "events.json";
  EXPECT_TRUE(events_archive_load(path).empty());
  const std::string good = json_write_event_archive({archived("a", kNow)});
  for (const std::string& text : {std::string("[]"), std::string(""), std::string("{}"), good.substr(0, good.size() - 1),
                                 std::string(R"([{"id":"x","time":1,"quality":"minute","category":"c","source":"s",)"
                                             R"("tags":[],"instrument":null,"reason":null,"url":null,"summary":null}])")}) {
    write_file(path, text);
    EXPECT_TRUE(events_archive_load(path).empty()) << text;
  }
  write_file(path, good);
  EXPECT_EQ(events_archive_load(path).size(), 1u);
}

// The window reaches 86400 seconds back from kNow: "edge" at exactly kNow - 86400 stays, "old" one
// second earlier is dropped. "same" is in both lists and the archived copy, titled "archived
// same", is kept over "fresh copy".
TEST(EventsArchive, MergeKeepsTheWindowNewestFirstAndTheArchivedCopyOnATie) {
  MarketEvent fresh_copy = archived("same", kNow - 10, "fresh copy");
  const std::vector<MarketEvent> merged =
      events_archive_merge({archived("same", kNow - 10), archived("edge", kNow - 86400), archived("old", kNow - 86401)},
                           {fresh_copy, archived("new", kNow)}, kNow);
  std::vector<std::string> ids;
  for (const MarketEvent& e : merged) ids.push_back(e.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"new", "same", "edge"}));
  EXPECT_EQ(merged[1].title, "archived same");
}

// Folders a and b do not exist yet, so the save must create them; an empty list writes "[]", and
// no events.json.tmp may remain afterwards.
TEST(EventsArchive, SaveCreatesFoldersAndWritesTheCompactArray) {
  TempDir dir;
  const auto path = dir.path() / "a" / "b" / "events.json";
  ASSERT_TRUE(events_archive_save(path, {}));
  EXPECT_EQ(read_file(path), "[]");
  ASSERT_TRUE(events_archive_save(path, {archived("a", kNow)}));
  EXPECT_EQ(read_file(path), json_write_event_archive({archived("a", kNow)}));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "a" / "b" / "events.json.tmp"));
}

}  // namespace
}  // namespace dk::test
