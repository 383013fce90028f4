/*
 * Exercises the store through its command router and through its direct store_* functions, each
 * test in a fresh scratch folder from StoreTest. Most tests open the store first, then check
 * answers as JSON text or read the database through a separate SQLite connection. That side
 * connection also plants states the store must cope with: tables already present, a trigger,
 * malformed rows and locks held by another program. The fixture's destructor closes the store
 * after each test, so every test starts from a closed store.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"
#include "support.hpp"

namespace dk {
namespace {

using test::error;
using test::ok;

// Wraps a path as a successful result, the form store_open takes for the app data folder; a failed
// result is how a missing folder is fed in.
Result<std::filesystem::path> dir_of(const std::filesystem::path& p) {
  return Result<std::filesystem::path>(boost::system::in_place_value, p);
}

struct StoreTest : test::StoreFixture {
  // The tests open this path themselves, so it must match where store_open puts its file under the
  // folder that open() passes.
  std::filesystem::path db_file() const { return dir.path() / "com.dravenkol.desktop" / "dravenkol.db"; }
  // An ASSERT in a void helper returns only from the helper, not from the test, so the checks
  // after a failed open() still run.
  void open() { ASSERT_TRUE(store_open(ctx, dir_of(dir.path() / "com.dravenkol.desktop"))); }

  // A second connection to the same file, as another program would have.
  SqliteDb side_connection() const {
    // With CREATE this connection makes the file if the store has not yet, which the tests that
    // plant tables before opening rely on; value() throws if the open fails.
    return SqliteDb::open(db_file().string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).value();
  }
  // A fresh connection per call sees only committed data and holds no lock between checks.
  std::int64_t count(SqlText sql) const {
    auto db = side_connection();
    return db.query_int(sql).value();
  }

  test::TempDir dir;
};

// The capture is scoped so that the second open is checked against a capture holding only its own
// lines.
TEST_F(StoreTest, NewDatabaseIsCreatedAndMigratedOnce) {
  {
    log::Capture capture;
    open();
    const std::string text = capture.text();
    EXPECT_NE(text.find("[store][INFO] schema migrated to v1"), std::string::npos);
    EXPECT_NE(text.find("[store][INFO] opened " + db_file().string()), std::string::npos);
  }
  EXPECT_EQ(count("PRAGMA user_version"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name IN ('journal','series','series_range')"), 3);
  // WAL mode is kept in the file itself, so a separate connection can see that the store set it.
  EXPECT_EQ(count("SELECT count(*) FROM pragma_journal_mode WHERE journal_mode = 'wal'"), 1);

  // Reopening the same file must log the open but no migration, since user_version is already 1.
  store_close(ctx);
  log::Capture capture;
  open();
  EXPECT_EQ(capture.text().find("schema migrated"), std::string::npos);
  EXPECT_NE(capture.text().find("opened " + db_file().string()), std::string::npos);
}

// The file is at user_version 0 but already has the journal and series tables, so migration must
// not fail on them or lose their rows.
TEST_F(StoreTest, VersionZeroWithTablesAlreadyThereMigrates) {
  std::filesystem::create_directories(db_file().parent_path());
  {
    auto db = side_connection();
    ASSERT_TRUE(db.exec("CREATE TABLE journal (trade_key TEXT PRIMARY KEY, note TEXT NOT NULL, tags TEXT NOT NULL, "
                        "edited INTEGER NOT NULL); INSERT INTO journal VALUES ('k', 'kept', '[]', 1);"
                        "CREATE TABLE series (series TEXT NOT NULL, symbol TEXT NOT NULL, t_ms INTEGER NOT NULL, "
                        "data TEXT NOT NULL, PRIMARY KEY (series, symbol, t_ms)) WITHOUT ROWID;"));
  }
  open();
  EXPECT_EQ(count("PRAGMA user_version"), 1);
  // The row planted before opening comes back unchanged, so migration neither dropped nor emptied
  // journal.
  EXPECT_EQ(call("journal_all"), ok(R"([{"trade_key":"k","note":"kept","tags":[],"edited":1}])"));
}

// Migration runs as one unit: the failing last statement takes the journal and series tables made
// before it away again and leaves user_version at 0.
TEST_F(StoreTest, MigrationThatFailsHalfWayLeavesNothingBehind) {
  std::filesystem::create_directories(db_file().parent_path());
  {
    auto db = side_connection();
    // The index name is taken by a table, so the last statement of the schema fails.
    ASSERT_TRUE(db.exec("CREATE TABLE series_range (x INTEGER)"));
  }
  auto opened = store_open(ctx, dir_of(db_file().parent_path()));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "there is already a table named series_range");
  EXPECT_EQ(count("PRAGMA user_version"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name IN ('journal','series')"), 0);
  // A failed migration leaves the store closed, so commands answer the closed error instead of
  // using the half-made file.
  EXPECT_EQ(call("series_range", R"({"series":"s","symbol":"x","fromMs":0,"toMs":1})"), error("store is not open"));
}

// Another process holding the database at set-up (the driver beside the app) fails that open, but not the run: the
// next operation opens the store once the lock has gone. Other open failures stay for the whole run.
TEST_F(StoreTest, AnOpenThatMetALockIsTriedAgainByTheNextOperation) {
  std::filesystem::create_directories(db_file().parent_path());
  auto other = side_connection();
  ASSERT_TRUE(other.exec("CREATE TABLE other_program (x INTEGER)"));
  // With the default rollback journal an exclusive transaction blocks even reads, so the store
  // cannot open the file while it is held.
  ASSERT_TRUE(other.exec("BEGIN EXCLUSIVE"));
  auto opened = store_open(ctx, dir_of(db_file().parent_path()));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "database is locked");
  EXPECT_EQ(call("journal_all"), error("store is not open"));  // still held
  ASSERT_TRUE(other.exec("COMMIT"));
  // After COMMIT the next command opens the store and migrates it, which user_version 1 confirms.
  EXPECT_EQ(call("journal_all"), ok("[]"));
  EXPECT_EQ(call("journal_set", R"({"tradeKey":"k","note":"n","tags":[],"edited":1})"), ok("null"));
  EXPECT_EQ(count("PRAGMA user_version"), 1);
}

TEST_F(StoreTest, OpenFailuresKeepTheStoreClosedAndTheFileUntouched) {
  // The lookup's own error text follows the prefix.
  auto no_dir = store_open(ctx, Result<std::filesystem::path>(fail("unknown path")));
  EXPECT_EQ(no_dir.error(), "no app data dir: unknown path");

  std::ofstream(dir.path() / "a-file") << "x";
  // A folder cannot be created under a regular file, so this open fails before any database
  // exists.
  auto under_file = store_open(ctx, dir_of(dir.path() / "a-file" / "sub"));
  EXPECT_FALSE(under_file);

  const auto folder = db_file().parent_path();
  std::filesystem::create_directories(folder);
  // 4096 bytes of one letter have no SQLite header; comparing the bytes afterwards shows the store
  // neither truncated nor rewrote the file.
  const std::string garbage(4096, 'g');
  std::ofstream(db_file(), std::ios::binary) << garbage;
  auto not_db = store_open(ctx, dir_of(folder));
  ASSERT_FALSE(not_db);
  EXPECT_EQ(not_db.error(), "file is not a database");
  std::ifstream in(db_file(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage);
  EXPECT_EQ(call("journal_all"), error("store is not open"));
}

TEST_F(StoreTest, EveryCommandAnswersStoreIsNotOpenWhileClosed) {
  const std::pair<const char*, const char*> calls[] = {
      {"journal_all", "{}"},
      {"journal_set", R"({"tradeKey":"k","note":"n","tags":[],"edited":1})"},
      {"journal_import", R"({"rows":[]})"},
      {"series_append", R"({"series":"s","symbol":"x","tMs":1,"data":"{}"})"},
      {"series_range", R"({"series":"s","symbol":"x","fromMs":0,"toMs":1})"},
      {"series_prune", R"({"series":"s","beforeMs":1})"},
  };
  // Each command gets valid arguments, so the closed store is the only failure left; the name is
  // streamed so a failing case says which command it was.
  for (const auto& [name, args] : calls) EXPECT_EQ(call(name, args), error("store is not open")) << name;
}

TEST_F(StoreTest, JournalSetSavesReplacesAndDeletes) {
  open();
  EXPECT_EQ(call("journal_set", R"({"tradeKey":"t1","note":"first","tags":["a"],"edited":10})"), ok("null"));
  // The second set replaces note, tags and edited for the same key, and the spaces around " second
  // " are kept, so notes are not trimmed.
  EXPECT_EQ(call("journal_set", R"({"tradeKey":"t1","note":" second ","tags":["b","c"],"edited":20})"), ok("null"));
  EXPECT_EQ(call("journal_all"), ok(R"([{"trade_key":"t1","note":" second ","tags":["b","c"],"edited":20}])"));

  // Blanks with a tag are saved as they are; blanks without tags delete.
  EXPECT_EQ(call("journal_set", R"({"tradeKey":"t1","note":"  ","tags":["x"],"edited":30})"), ok("null"));
  EXPECT_EQ(call("journal_all"), ok(R"([{"trade_key":"t1","note":"  ","tags":["x"],"edited":30}])"));
  // A space, a newline and U+3000 all count as blank, so with no tags the row is deleted.
  EXPECT_EQ(call("journal_set", R"({"tradeKey":"t1","note":" \n\u3000","tags":[],"edited":40})"), ok("null"));
  EXPECT_EQ(call("journal_all"), ok("[]"));
  // Deleting a key that was never stored still answers null.
  EXPECT_EQ(call("journal_set", R"({"tradeKey":"never","note":"","tags":[],"edited":1})"), ok("null"));
}

TEST_F(StoreTest, TextsComeBackByteForByte) {
  open();
  const std::string note = "quote \" backslash \\ nul \\u0000 emoji 🙂 'sql' ; DROP TABLE journal; --";
  // An empty tag, a comma, non-ASCII text and a bracket test whether the stored tag encoding keeps
  // each element whole.
  std::vector<std::string> tags = {"", "a,b", "ü", "]"};
  ASSERT_TRUE(store_journal_set(ctx, "key'1", note, tags, -5));
  // This key holds a real NUL byte (length 7); reading back all 7 bytes shows the key is not cut
  // at the NUL.
  ASSERT_TRUE(store_journal_set(ctx, std::string("nul\0key", 7), "n", {}, 0));
  auto rows = store_journal_all(ctx).value();
  ASSERT_EQ(rows.size(), 2u);
  // Sorting makes the order of journal_all irrelevant: "key'1" comes before "nul\0key" because 'k'
  // < 'n'.
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.trade_key < b.trade_key; });
  EXPECT_EQ(rows[0].trade_key, "key'1");
  EXPECT_EQ(rows[0].note, note);
  EXPECT_EQ(rows[0].tags, tags);
  EXPECT_EQ(rows[0].edited, -5);
  EXPECT_EQ(rows[1].trade_key, std::string("nul\0key", 7));
}

TEST_F(StoreTest, ImportInsertsNewKeysOnly) {
  open();
  ASSERT_TRUE(store_journal_set(ctx, "old", "mine", {"keep"}, 1));
  // Rows may be objects with named fields or arrays in field order; "old" already exists, so only
  // "new" is inserted and the answer is 1.
  EXPECT_EQ(call("journal_import", R"({"rows":[{"trade_key":"old","note":"theirs","tags":[],"edited":9},)"
                                   R"(["new","",[],2]]})"),
            ok("1"));
  auto rows = store_journal_all(ctx).value();
  std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.trade_key < b.trade_key; });
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].note, "");  // an empty note with no tags is imported
  // The stored "mine" survives the import's "theirs", so an import never overwrites a key.
  EXPECT_EQ(rows[1].note, "mine");
  // An empty list inserts nothing and answers 0.
  EXPECT_EQ(call("journal_import", R"({"rows":[]})"), ok("0"));
}

TEST_F(StoreTest, ImportRefusesAKeyGivenTwiceInARow) {
  open();
  const std::string refused = "invalid args `rows` for command `journal_import`: duplicate field `trade_key`";
  // The test parser keeps repeated keys, so the command sees both trade_key fields; the error
  // names the argument, the command and the field.
  EXPECT_EQ(call("journal_import", R"({"rows":[{"trade_key":"d1","trade_key":"d2","note":"","tags":[],"edited":1}]})"),
            error(refused));
  // The first row is valid, yet the whole call fails on the second and none of it is stored.
  EXPECT_EQ(call("journal_import", R"({"rows":[["ok","",[],1],{"trade_key":"d","note":"a","note":"b","tags":[],)"
                                   R"("edited":1}]})"),
            error("invalid args `rows` for command `journal_import`: duplicate field `note`"));
  EXPECT_EQ(store_journal_all(ctx).value().size(), 0u);  // nothing of a refused call is stored
}

TEST_F(StoreTest, ImportIsAllOrNothing) {
  open();
  {
    auto db = side_connection();
    // The trigger aborts the third insert, after "a" and "b" have gone in within the same call.
    ASSERT_TRUE(db.exec("CREATE TRIGGER refuse BEFORE INSERT ON journal WHEN NEW.trade_key = 'bad' "
                        "BEGIN SELECT RAISE(ABORT, 'rejected by trigger'); END"));
  }
  EXPECT_EQ(call("journal_import", R"({"rows":[["a","",[],1],["b","",[],2],["bad","",[],3],["c","",[],4]]})"),
            error("rejected by trigger"));
  // An empty journal shows that "a" and "b" were undone along with the failed row.
  EXPECT_EQ(call("journal_all"), ok("[]"));
  // The connection is usable afterwards and a clean import goes through.
  EXPECT_EQ(call("journal_import", R"({"rows":[["a","",[],1],["b","",[],2]]})"), ok("2"));
}

TEST_F(StoreTest, StoredTagsThatAreNotAListOfTextsReadAsNoTags) {
  open();
  {
    auto db = side_connection();
    // Four malformed tag values: text that is not JSON, a list of numbers, an object, and a valid
    // list followed by extra text.
    ASSERT_TRUE(db.exec("INSERT INTO journal VALUES ('a', 'n', 'not json', 1), ('b', 'n', '[1,2]', 2), "
                        "('c', 'n', '{\"x\":1}', 3), ('d', 'n', '[\"ok\"] trailing', 4)"));
  }
  auto rows = store_journal_all(ctx).value();
  ASSERT_EQ(rows.size(), 4u);
  // Each of these reads as an empty tag list instead of failing the read.
  for (const auto& r : rows) EXPECT_TRUE(r.tags.empty()) << r.trade_key;
}

TEST_F(StoreTest, RowOfTheWrongColumnTypeFailsTheRead) {
  open();
  {
    auto db = side_connection();
    // SQLite's flexible typing lets text into the INTEGER column edited, and reading that row must
    // fail the call with the column's index and name.
    ASSERT_TRUE(db.exec("INSERT INTO journal VALUES ('a', 'n', '[]', 'yesterday')"));
  }
  EXPECT_EQ(call("journal_all"), error("invalid column type Text at index 3 (edited)"));
}

TEST_F(StoreTest, SeriesRangeBoundsOrderAndLimits) {
  open();
  // Points are appended out of order, so the ascending order of the answers must come from the
  // query.
  for (std::int64_t t : {50, 10, 30, 20, 40}) {
    ASSERT_TRUE(store_series_append(ctx, "gex", "ES", t, "{\"v\":" + std::to_string(t) + "}"));
  }
  // The same time under another symbol and under another series must never appear in the gex/ES
  // answers.
  ASSERT_TRUE(store_series_append(ctx, "gex", "NQ", 30, "other symbol"));
  ASSERT_TRUE(store_series_append(ctx, "vol", "ES", 30, "other series"));

  struct Case {
    const char* args;
    const char* answer;
  };
  // Both bounds are inclusive (20 and 40 come back); limit 2 keeps the earliest two; limit 0 gives
  // nothing; a negative limit gives every point; a window between points, or one with fromMs after
  // toMs, is empty.
  const Case cases[] = {
      {R"({"series":"gex","symbol":"ES","fromMs":20,"toMs":40})",
       R"([{"t_ms":20,"data":"{\"v\":20}"},{"t_ms":30,"data":"{\"v\":30}"},{"t_ms":40,"data":"{\"v\":40}"}])"},
      {R"({"series":"gex","symbol":"ES","fromMs":0,"toMs":100,"limit":2})",
       R"([{"t_ms":10,"data":"{\"v\":10}"},{"t_ms":20,"data":"{\"v\":20}"}])"},
      {R"({"series":"gex","symbol":"ES","fromMs":0,"toMs":100,"limit":0})", "[]"},
      {R"({"series":"gex","symbol":"NQ","fromMs":0,"toMs":100,"limit":-1})", R"([{"t_ms":30,"data":"other symbol"}])"},
      {R"({"series":"gex","symbol":"ES","fromMs":41,"toMs":49})", "[]"},
      {R"({"series":"gex","symbol":"ES","fromMs":40,"toMs":20})", "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(call("series_range", c.args), ok(c.answer)) << c.args;
}

TEST_F(StoreTest, SeriesRangeDefaultLimitIsFiveThousand) {
  open();
  {
    auto db = side_connection();
    // The recursive CTE inserts 6000 points with t_ms from 1 to 6000 for series "s", symbol "x".
    ASSERT_TRUE(db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000) "
                        "INSERT INTO series SELECT 's', 'x', i, '{}' FROM n"));
  }
  // The loop runs once without a limit and once with limit null, and the command must cap both at
  // 5000.
  for (const char* limit : {"", R"(,"limit":null)"}) {
    auto points =
        store_series_range(ctx, "s", "x", 0, 10'000, std::nullopt).value();
    EXPECT_EQ(points.size(), 5000u);
    // Because t_ms starts at 1 and rises by 1, a last point of 5000 shows that the cap keeps the
    // earliest points.
    EXPECT_EQ(points.back().t_ms, 5000);
    auto answer = call("series_range", std::string(R"({"series":"s","symbol":"x","fromMs":0,"toMs":10000)") + limit + "}");
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(json::Value::parse(answer.text).value().as_array().size(), 5000u) << limit;
  }
  // A limit of -1 lifts the cap and returns all 6000 points.
  EXPECT_EQ(store_series_range(ctx, "s", "x", 0, 10'000, -1).value().size(), 6000u);
}

TEST_F(StoreTest, AppendReplacesThePayloadOfAnExistingPoint) {
  open();
  EXPECT_EQ(call("series_append", R"({"series":"s","symbol":"x","tMs":5,"data":"old"})"), ok("null"));
  EXPECT_EQ(call("series_append", R"({"series":"s","symbol":"x","tMs":5,"data":"new"})"), ok("null"));
  // One row after two appends at tMs 5 shows that append replaces the point instead of adding a
  // second one.
  EXPECT_EQ(count("SELECT count(*) FROM series"), 1);
  EXPECT_EQ(call("series_range", R"({"series":"s","symbol":"x","fromMs":5,"toMs":5})"), ok(R"([{"t_ms":5,"data":"new"}])"));
}

TEST_F(StoreTest, PruneDeletesEarlierPointsOfEverySymbolOfTheSeries) {
  open();
  for (const char* symbol : {"ES", "NQ"}) {
    for (std::int64_t t : {1, 2, 3}) ASSERT_TRUE(store_series_append(ctx, "s", symbol, t, "{}"));
  }
  ASSERT_TRUE(store_series_append(ctx, "other", "ES", 1, "{}"));
  // beforeMs is exclusive: t 1 and 2 go for both ES and NQ (2 × 2 = 4), while t 3 and the other
  // series stay.
  EXPECT_EQ(call("series_prune", R"({"series":"s","beforeMs":3})"), ok("4"));
  // Repeating the call answers 0, so the answer counts rows actually deleted.
  EXPECT_EQ(call("series_prune", R"({"series":"s","beforeMs":3})"), ok("0"));
  EXPECT_EQ(count("SELECT count(*) FROM series WHERE series = 's' AND t_ms = 3"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM series WHERE series = 'other'"), 1);
}

TEST_F(StoreTest, IntegerArgumentsMustBeSigned64BitIntegers) {
  open();
  // A fraction, 2^63 (one past the largest signed 64-bit value), a numeric string and a missing
  // field are each refused.
  for (const char* args : {R"({"series":"s","beforeMs":1.5})", R"({"series":"s","beforeMs":9223372036854775808})",
                           R"({"series":"s","beforeMs":"1"})", R"({"series":"s"})"}) {
    EXPECT_FALSE(call("series_prune", args).ok) << args;
  }
  // -9223372036854775808, the smallest signed 64-bit value, is accepted and deletes nothing.
  EXPECT_EQ(call("series_prune", R"({"series":"s","beforeMs":-9223372036854775808})"), ok("0"));
}


TEST_F(StoreTest, AWriteWaitsOutAnotherConnectionsShortLock) {
  open();
  ASSERT_TRUE(store_journal_set(ctx, "mine", "first", {}, 1));
  // Another program (the driver beside the application) holds the write lock for a moment.
  SqliteDb other = side_connection();
  // The side connection holds the write lock for 300 ms, so the store's writes must wait longer
  // than that instead of failing at once.
  ASSERT_TRUE(other.exec("BEGIN IMMEDIATE; INSERT INTO journal VALUES ('theirs', 'n', '[]', 2);"));
  // The lambda captures `other` by reference, so the thread must be joined before `other` goes out
  // of scope.
  std::thread holder([&other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(other.exec("COMMIT"));
  });
  const Result<void> set = store_journal_set(ctx, "mine", "second", {}, 3);
  const Result<std::uint64_t> imported =
      store_journal_import(ctx, {JournalRow{.trade_key = "new", .note = "imported", .tags = {}, .edited = 4}});
  holder.join();
  ASSERT_TRUE(set) << set.error();  // not "database is locked"
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(*imported, 1u);
  // Three rows: "theirs" from the other connection, "new" from the import, and "mine" with the
  // note "second".
  EXPECT_EQ(count("SELECT count(*) FROM journal WHERE trade_key IN ('theirs', 'new') OR note = 'second'"), 3);
}

TEST_F(StoreTest, OpeningWaitsOutAnotherConnectionsShortLock) {
  std::filesystem::create_directories(db_file().parent_path());
  SqliteDb other = side_connection();
  // The store's open must write the schema, so it has to wait for this transaction's COMMIT 300 ms
  // later instead of failing.
  ASSERT_TRUE(other.exec("PRAGMA journal_mode = WAL; CREATE TABLE held (x); BEGIN EXCLUSIVE; INSERT INTO held VALUES (1);"));
  std::thread holder([&other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(other.exec("COMMIT"));
  });
  const Result<void> opened = store_open(ctx, dir_of(db_file().parent_path()));
  holder.join();
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(call("journal_all"), ok("[]"));
}

// A name is a file name, never a "file:" URI with options (mode=memory would keep nothing on disk).
TEST(SqliteNames, AFileNameIsNeverReadAsAUri) {
  test::TempDir dir;
  // The relative name starts with "file:" and asks for mode=memory, and the pid keeps parallel
  // runs apart; the file must appear in the working directory under that literal name.
  const std::string relative = "file:dk-uri-" + std::to_string(::getpid()) + ".db?mode=memory";
  const std::vector<std::pair<std::string, std::filesystem::path>> cases = {
      {relative, std::filesystem::current_path() / relative},
      {(dir.path() / "plain.db?mode=memory").string(), dir.path() / "plain.db?mode=memory"},
  };
  for (const auto& [name, expected_file] : cases) {
    {
      // The URI flag is passed on purpose: the name must still be taken as a plain file name.
      Result<SqliteDb> db = SqliteDb::open(name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI);
      ASSERT_TRUE(db) << name << ": " << db.error();
      ASSERT_TRUE(db->exec("CREATE TABLE t (x); INSERT INTO t VALUES (1);")) << name;
    }
    EXPECT_TRUE(std::filesystem::exists(expected_file)) << name;
    // A second open without CREATE finds the table and its row only if the data went to that file.
    Result<SqliteDb> again = SqliteDb::open(name, SQLITE_OPEN_READWRITE);
    ASSERT_TRUE(again) << name;
    const Result<std::int64_t> rows = again->query_int("SELECT count(*) FROM t");
    ASSERT_TRUE(rows) << name << ": " << rows.error();
    EXPECT_EQ(*rows, 1) << name;
    // Assigning an empty SqliteDb releases the connection before its file is removed.
    again = SqliteDb();
    std::error_code ec;
    std::filesystem::remove(expected_file, ec);
  }
}

}  // namespace
}  // namespace dk
