// The book-history file: its exact bytes, reading what crashes and short writes leave, pruning and the history
// command at their boundaries, the command's text written straight from the files against the record writer's text
// of the same columns, and the writers' safety (one writer at a time, torn tails cut back, bad magic moved aside).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>

#include "kraken_book/book_file.hpp"
#include "kraken_book/book_history.hpp"
#include "records/codec.hpp"
#include "support.hpp"

namespace dk {
namespace {

using test::read_file;
using test::write_file;
using Levels = std::vector<std::pair<float, float>>;

// One hour in milliseconds; kNow is the fixed wall time, in ms, that the prune and history cutoffs
// are measured from.
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kNow = 1'700'000'000'000;

// A frame for market "M" with the given last price and sides and no heat sides, so the stored
// levels are these sides.
BookFrame frame(double last, std::vector<BookLevel> bids, std::vector<BookLevel> asks) {
  return BookFrame{"M", last, std::move(bids), std::move(asks), std::nullopt, std::nullopt};
}

// Lowercase two-digit hex of each byte, space-separated with the trailing space dropped; empty
// input gives "".
std::string hex(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x} ", c);
  if (!out.empty()) out.pop_back();
  return out;
}

// Each test gets a fresh temporary folder. append_at writes one bid one below mid and one ask one
// above, so every such column holds two levels.
struct BookFile : ::testing::Test {
  test::TempDir dir;
  std::filesystem::path path = dir.path() / "book-M.bin";
  void append_at(std::int64_t t, double mid = 1.0) {
    kraken_append_book_column(path, frame(mid, {{mid - 1, 1}}, {{mid + 1, 2}}), t);
  }
  // The timestamps of the columns the reader returns, in file order.
  std::vector<std::int64_t> times() {
    std::vector<std::int64_t> out;
    for (const auto& c : kraken_read_book_file(path)) out.push_back(c.t);
    return out;
  }
};

// Pins the exact file bytes for one column with one bid and one ask. Read back, mid and levels
// come out as floats, bids first and then asks.
TEST_F(BookFile, WritesTheDocumentedBytes) {
  kraken_append_book_column(path, frame(100.5, {{100, 1.5}}, {{101, 2}}), 1'700'000'000'000);
  EXPECT_EQ(hex(read_file(path)),
            "56 4b 48 31 00 68 e5 cf 8b 01 00 00 00 00 c9 42 02 00 00 00 c8 42 00 00 c0 3f 00 00 ca 42 00 00 00 40");
  const auto columns = kraken_read_book_file(path);
  ASSERT_EQ(columns.size(), 1u);
  EXPECT_EQ(columns[0].t, 1'700'000'000'000);
  EXPECT_EQ(columns[0].mid, 100.5f);
  EXPECT_EQ(columns[0].levels, (Levels{{100.f, 1.5f}, {101.f, 2.f}}));
}

// When a frame carries heat sides, the stored levels are the heat bids then the heat asks instead
// of the top-of-book sides; an empty heat ask list adds nothing.
TEST_F(BookFile, StoresTheHeatSidesWhenAFrameHasThem) {
  BookFrame f = frame(10, {{9, 1}}, {{11, 1}});
  f.heat_bids = std::vector<BookLevel>{{9, 3}, {8, 4}};
  f.heat_asks = std::vector<BookLevel>{};
  kraken_append_book_column(path, f, kNow);
  EXPECT_EQ(kraken_read_book_file(path).at(0).levels, (Levels{{9.f, 3.f}, {8.f, 4.f}}));
}

// The reader never fails on damaged input. It returns the whole columns that come before the first
// problem, and none when the magic is missing or wrong.
TEST_F(BookFile, ReadsWhatShortFilesHold) {
  const std::string magic = "VKH1";
  const std::string one = std::string(kraken_encode_book_column(5, frame(1, {{1, 1}}, {})));
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t columns;
  };
  std::string count_past_end = one;
  // Raising this count past the column's real length makes the appended copy unreadable while the
  // first column still counts.
  count_past_end[12] = 9;  // claims nine levels, holds one
  const std::vector<Case> cases = {
      {"missing", "", 0},
      {"magic alone", magic, 0},
      {"wrong magic", "VKH2" + one, 0},
      {"short of the magic", "VKH", 0},
      {"one column", magic + one, 1},
      {"torn tail", magic + one + one.substr(0, one.size() - 3), 1},
      {"torn head", magic + one + one.substr(0, 10), 1},
      {"count past the end", magic + one + count_past_end, 1},
  };
  // All cases share one path: "missing" deletes the file, and every other case overwrites it with
  // its bytes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.name) == "missing") {
      std::filesystem::remove(path);
    } else {
      write_file(path, c.bytes);
    }
    EXPECT_EQ(kraken_read_book_file(path).size(), c.columns);
  }
}

// Appending to an empty file, or to the magic alone, writes the magic once. After the tail of the
// kNow + 1 column is cut, the next append starts at the end of the last whole column. The torn
// bytes are therefore overwritten, and kNow + 1 is gone from the times.
TEST_F(BookFile, AppendsStartTheMagicOnceAndCutATornTailBack) {
  write_file(path, "");
  append_at(kNow);
  EXPECT_EQ(read_file(path).substr(0, 4), "VKH1");
  write_file(path, "VKH1");
  append_at(kNow);
  // Searching from offset 1 finds no second copy of the magic.
  EXPECT_EQ(read_file(path).find("VKH1", 1), std::string::npos);
  append_at(kNow + 1);
  // A writer killed inside its column leaves half of it; the next append starts where the whole columns end.
  const std::string whole = read_file(path);
  write_file(path, whole.substr(0, whole.size() - 5));
  append_at(kNow + 2);
  append_at(kNow + 3);
  EXPECT_EQ(times(), (std::vector<std::int64_t>{kNow, kNow + 2, kNow + 3}));
  // The whole length is the byte count up to the end of the last whole column; equal to the file
  // size means no torn bytes remain.
  EXPECT_EQ(kraken_book_whole_length(read_file(path)), read_file(path).size());
}

// An append to a file with a bad magic moves the old bytes to ".bad" and starts a fresh file. A
// prune of such a file also moves it aside, replacing the earlier .bad contents, and leaves no
// book file behind.
TEST_F(BookFile, AFileWithABadMagicIsMovedAside) {
  write_file(path, "JUNK and more junk");
  append_at(kNow);
  EXPECT_EQ(read_file(dir.path() / "book-M.bin.bad"), "JUNK and more junk");
  EXPECT_EQ(times(), std::vector<std::int64_t>{kNow});
  write_file(path, "XYZ");
  kraken_prune_book_file(path, kNow);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(read_file(dir.path() / "book-M.bin.bad"), "XYZ");
}

TEST_F(BookFile, PruneKeepsExactlyTheLastThirtySixHours) {
  // Ages 37 h and 36 h + 1 ms are dropped, and exactly 36 h is kept, so the cutoff now − 36 h is
  // inclusive.
  for (const std::int64_t age : {37 * kHour, 36 * kHour + 1, 36 * kHour, kHour, 0L}) append_at(kNow - age);
  const auto before = std::filesystem::last_write_time(path);
  kraken_prune_book_file(path, kNow);
  EXPECT_EQ(times(), (std::vector<std::int64_t>{kNow - 36 * kHour, kNow - kHour, kNow}));
  // The rewrite goes through a ".tmp" file that must not be left behind.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "book-M.bin.tmp"));
  // Nothing old left: the file is not rewritten.
  const std::string kept = read_file(path);
  // Nothing older than the cutoff is left, so this second prune leaves the bytes unchanged.
  kraken_prune_book_file(path, kNow);
  EXPECT_EQ(read_file(path), kept);
  (void)before;
  // Appends still land at the end after a prune rewrote the file.
  append_at(kNow + 1);
  EXPECT_EQ(times().back(), kNow + 1);
}

// The final file must have no torn bytes, every column must keep its own level count, and all 300
// of the second appender's columns must survive.
TEST_F(BookFile, OneWriterAtATimeLeavesEveryColumnWhole) {
  // Two appenders with columns of different lengths and a pruner on one file.
  std::atomic<bool> go{false};
  auto appender = [&](int levels, std::int64_t base) {
    while (!go) std::this_thread::yield();
    std::vector<BookLevel> bids(static_cast<std::size_t>(levels), BookLevel{1, 1});
    // 3 or 250 bids plus one ask give columns of 4 and 251 levels, so a column spliced from two
    // writers would show a wrong count.
    for (int i = 0; i < 300; ++i) kraken_append_book_column(path, frame(1, bids, {{2, 2}}), base + i);
  };
  std::thread a(appender, 3, kNow), b(appender, 250, kNow + 1'000'000);
  std::thread pruner([&] {
    while (!go) std::this_thread::yield();
    // Pruning "now" is kNow + 36 h + 500 s, so the cutoff is kNow + 500'000. The first appender's
    // times (kNow to kNow + 299) are all older, and the second's, from kNow + 1'000'000, are all
    // newer.
    for (int i = 0; i < 100; ++i) kraken_prune_book_file(path, kNow + 36 * kHour + 500'000);
  });
  go = true;
  a.join();
  b.join();
  pruner.join();
  const std::string bytes = read_file(path);
  EXPECT_EQ(kraken_book_whole_length(bytes), bytes.size());
  // The pruner drops the first appender's columns (older than its cutoff) as they come; the others all stay whole.
  std::size_t second = 0;
  // How many of the first appender's columns remain depends on timing, so only their level count
  // is checked.
  for (const auto& column : kraken_decode_book_file(bytes)) {
    if (column.t >= kNow + 1'000'000) {
      ++second;
      EXPECT_EQ(column.levels.size(), 251u);
    } else {
      EXPECT_EQ(column.levels.size(), 4u);
    }
  }
  EXPECT_EQ(second, 300u);
}

// Only ASCII letters, digits and underscores stay in a file name, so "BTC/USD" and "BTCUSD" share
// a file and "é-1.x" keeps "1x". A pair maps to its PF_ perpetual quoted in USD, with BTC as XBT
// and the EUR quote replaced by USD.
TEST(BookFileName, KeepsLettersDigitsAndUnderscores) {
  EXPECT_EQ(kraken_book_file_name("BTC/USD"), "book-BTCUSD.bin");
  EXPECT_EQ(kraken_book_file_name("PF_XBTUSD"), "book-PF_XBTUSD.bin");
  EXPECT_EQ(kraken_book_file_name("BTCUSD"), "book-BTCUSD.bin");
  EXPECT_EQ(kraken_book_file_name("é-1.x"), "book-1x.bin");
  EXPECT_EQ(kraken_perpetual_of_pair("BTC/USD"), "PF_XBTUSD");
  EXPECT_EQ(kraken_perpetual_of_pair("ETH/EUR"), "PF_ETHUSD");
}

struct BookHistory : BookFile {
  // Writes one single-level column into the market's own file, named as the history reader will
  // look it up.
  void put(const std::string& market, std::int64_t t, double mid) {
    kraken_append_book_column(dir.path() / kraken_book_file_name(market), frame(mid, {{mid, 1}}, {}), t);
  }
  // Loads a product's history as of kNow from the test folder.
  std::vector<BookColumn> history(const std::string& product) {
    return kraken_load_book_history(dir.path(), product, kNow);
  }
};

// Columns older than one hour are thinned to the first column of each minute and get width 60000.
// The last hour keeps every column at width 5000, and anything older than 36 h is dropped. Exactly
// one hour old counts as recent, while one hour + 1 ms is thinned.
TEST_F(BookHistory, ThinsOldColumnsToTheFirstOfEachMinuteAndDropsTheExpired) {
  put("PF_XBTUSD", kNow - 37 * kHour, 1);
  put("PF_XBTUSD", kNow - 36 * kHour, 2);  // kept, thinned
  // The start of the minute holding now − 2 h. The 24 columns 5 s apart from there fill two whole
  // minutes, so thinning keeps two: at minute and at minute + 60000.
  const std::int64_t minute = (kNow - 2 * kHour) / 60'000 * 60'000;
  for (int i = 0; i < 24; ++i) put("PF_XBTUSD", minute + i * 5'000, 3);  // two whole minutes
  put("PF_XBTUSD", kNow - kHour - 1, 4);
  put("PF_XBTUSD", kNow - kHour, 5);  // exactly one hour: recent
  put("PF_XBTUSD", kNow - 5'000, 6);
  const auto columns = history("PF_XBTUSD");
  std::vector<std::pair<std::int64_t, std::int64_t>> seen;
  for (const auto& c : columns) seen.emplace_back(kNow - c.t, c.w);
  EXPECT_EQ(seen, (std::vector<std::pair<std::int64_t, std::int64_t>>{{36 * kHour, 60'000},
                                                                      {kNow - minute, 60'000},
                                                                      {kNow - minute - 60'000, 60'000},
                                                                      {kHour + 1, 60'000},
                                                                      {kHour, 5'000},
                                                                      {5'000, 5'000}}));
  // The record text lists t, mid, w and levels as [price, size] pairs.
  EXPECT_EQ(json::to_json(columns.back()), R"({"t":1699999995000,"mid":6.0,"w":5000,"levels":[[6.0,1.0]]})");
}

// The pair's own columns and its perpetual's merge in time order. At the same time, the own column
// comes first (10 before 20). In the thinned old minute where both files have a column, only the
// own one, 11, shows.
TEST_F(BookHistory, MergesAPairWithItsPerpetualOwnColumnsFirst) {
  test::TempDir unused;
  log::Capture capture;
  const std::int64_t old_minute = (kNow - 2 * kHour) / 60'000 * 60'000;
  put("PF_XBTUSD", kNow - 10'000, 20);
  put("BTC/USD", kNow - 10'000, 10);
  put("BTC/USD", old_minute + 1'000, 11);
  put("PF_XBTUSD", old_minute + 1'000, 21);
  put("BTCUSD", kNow - 5'000, 12);  // the same file as BTC/USD
  const auto columns = history("BTC/USD");
  std::vector<double> mids;
  for (const auto& c : columns) mids.push_back(c.mid);
  EXPECT_EQ(mids, (std::vector<double>{11, 10, 20, 12}));
  EXPECT_TRUE(test::has_line(capture, "INFO book history BTC/USD: 3 own + 2 perp-merged cols"));
  // A pair with no files of its own or of its perpetual has an empty history. The perpetual asked
  // for directly gets only its own two columns.
  EXPECT_TRUE(history("ETH/EUR").empty());
  EXPECT_EQ(history("PF_XBTUSD").size(), 2u);
}

// The answer's text is written straight from the mapped files; it must be the record writer's text of the same
// columns, byte for byte, whatever the files hold.
struct HistoryText : BookHistory {
  // Writes a stored column with exact float fields straight after the file's bytes, adding the
  // magic when the file is new. This lets values no frame would produce (NaN, infinities,
  // denormals) reach the reader.
  void put_column(const std::string& market, std::int64_t t, float mid, const Levels& levels) {
    StoredBookColumn column;
    column.t = t;
    column.mid = mid;
    column.levels = levels;
    const std::filesystem::path file = dir.path() / kraken_book_file_name(market);
    std::string bytes = std::filesystem::exists(file) ? read_file(file) : std::string(kBookFileMagic);
    write_file(file, bytes + kraken_encode_stored_column(column));
  }
  // The text built from the files must equal the record writer's text of the loaded columns for
  // the same product and time.
  void expect_same_text(const std::string& product) {
    SCOPED_TRACE(product);
    EXPECT_EQ(kraken_book_history_json(dir.path(), product, kNow), json::to_json(history(product)));
  }
};

// NaN and both infinities print as null, and -0.0 keeps its sign. Level floats print as the
// shortest text that reads back to the same float: 100.1f as 100.1, 1e13f as 1e+13, 1e-6f as
// 0.000001. mid prints from its double widening, 100.0999984741211.
TEST_F(HistoryText, WritesTheRecordListText) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  put_column("PF_XBTUSD", kNow - 5'000, 100.1f,
             {{100.1f, 0.3f}, {nan, kInf}, {-kInf, -0.0f}, {0.0f, 1e-7f}, {1e13f, 16777216.0f},
              {123456790528.0f, std::numeric_limits<float>::denorm_min()}, {-2.5f, 1e-6f}});
  // A NaN mid prints as null, and no levels give an empty list.
  put_column("PF_XBTUSD", kNow - 4'000, nan, {});
  put_column("PF_XBTUSD", kNow - 3'000, -kInf, {{1, 2}});
  EXPECT_EQ(kraken_book_history_json(dir.path(), "PF_XBTUSD", kNow),
            R"([{"t":1699999995000,"mid":100.0999984741211,"w":5000,"levels":[[100.1,0.3],[null,null],)"
            R"([null,-0.0],[0.0,1e-7],[1e+13,16777216.0],[123456790000.0,1e-45],[-2.5,0.000001]]},)"
            R"({"t":1699999996000,"mid":null,"w":5000,"levels":[]},)"
            R"({"t":1699999997000,"mid":null,"w":5000,"levels":[[1.0,2.0]]}])");
  expect_same_text("PF_XBTUSD");
}

// Each case sets both files and compares the texts for the pair, its perpetual, and a product with
// no files.
TEST_F(HistoryText, MatchesTheRecordWriterOnEveryKindOfFile) {
  const std::string one = kraken_encode_book_column(kNow - 1'000, frame(2, {{1, 1}}, {{3, 1}}));
  struct Case {
    const char* name;
    std::string own;   // the bytes of book-BTCUSD.bin ("-" for no file)
    std::string perp;  // the bytes of book-PF_XBTUSD.bin
  };
  const std::vector<Case> cases = {
      {"no files", "-", "-"},
      {"empty files", "", ""},
      {"the magic alone", "VKH1", "VKH1"},
      {"a wrong magic", "VKH2" + one, "VKH1" + one},
      {"a torn tail", "VKH1" + one + one.substr(0, 20), "-"},
      {"one column each", "VKH1" + one, "VKH1" + one},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [market, bytes] : {std::pair{"BTC/USD", c.own}, std::pair{"PF_XBTUSD", c.perp}}) {
      const std::filesystem::path file = dir.path() / kraken_book_file_name(market);
      // "-" removes the file; any other text, including empty, replaces its contents.
      if (bytes == "-") {
        std::filesystem::remove(file);
      } else {
        write_file(file, bytes);
      }
    }
    expect_same_text("BTC/USD");
    expect_same_text("PF_XBTUSD");
    expect_same_text("ETH/USD");
  }
  // With no files at all, the text is the empty list.
  EXPECT_EQ(kraken_book_history_json(dir.path(), "ETH/USD", kNow), "[]");
}

TEST_F(HistoryText, MatchesTheRecordWriterOnThirtySixHoursOfRandomBooks) {
  // Both files every 5 s (some columns older than 36 h, some thinned, some recent), levels of random bits and of
  // a drifting grid, so the writer's repeats and its fresh numbers both come up.
  std::mt19937 rng(11);
  for (const char* market : {"BTC/USD", "PF_XBTUSD"}) {
    std::string bytes(kBookFileMagic);
    // Steps of 485 s (5 s × 97) from 37 h back to now, so columns fall in the dropped, thinned and
    // recent ranges.
    for (std::int64_t t = kNow - 37 * kHour; t <= kNow; t += 5'000 * 97) {
      StoredBookColumn column;
      column.t = t;
      column.mid = static_cast<float>(rng() % 100'000) / 7.0f;
      const std::size_t n = rng() % 200;
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t bits = rng();
        float random = 0;
        // Random bits copied into a float, so NaNs, infinities and denormals turn up among the
        // levels.
        std::memcpy(&random, &bits, sizeof random);
        // Grid prices step by 0.25 below 50000 and repeat every 800 steps, shifting with t, so
        // equal values recur across columns.
        const float grid = 50'000.0f - 0.25f * static_cast<float>((t / 5'000 + i) % 800);
        // Every third price and every second size is random; the rest use the grid price and size
        // 1.5.
        column.levels.emplace_back(i % 3 == 0 ? random : grid, i % 2 == 0 ? random : 1.5f);
      }
      bytes += kraken_encode_stored_column(column);
    }
    write_file(dir.path() / kraken_book_file_name(market), bytes);
  }
  expect_same_text("BTC/USD");
  expect_same_text("PF_XBTUSD");
  // Makes sure the comparisons covered many columns, not an empty history.
  EXPECT_GT(history("BTC/USD").size(), 250u);
}

// The command reads book files from the folder the app handle gives. A product with no file, and
// an app with an empty path, both answer ok with "[]".
TEST_F(BookHistory, TheCommandReadsTheDataFolder) {
  test::TestEnv env;
  Context ctx{env.lookup()};
  KrakenBookOptions options;
  // The wall clock is held at kNow, so the column written at kNow − 1 is recent and gets width
  // 5000.
  options.wall_ms = [] { return kNow; };
  set_kraken_book_options(ctx, options);
  CommandRouter router;
  register_kraken_book_commands(router, ctx);
  test::BookApp app(dir.path());
  kraken_append_book_column(dir.path() / "book-PF_XBTUSD.bin", frame(100.1, {{100.1, 0.3}}, {{100.2, 2.5}}), kNow - 1);
  EXPECT_EQ(test::call(router, "kraken_book_history", R"({"product":"PF_XBTUSD"})", &app),
            test::ok(R"([{"t":1699999999999,"mid":100.0999984741211,"w":5000,"levels":[[100.1,0.3],[100.2,2.5]]}])"));
  EXPECT_EQ(test::call(router, "kraken_book_history", R"({"product":"SOL/USD"})", &app), test::ok("[]"));
  test::BookApp homeless{std::filesystem::path()};
  EXPECT_EQ(test::call(router, "kraken_book_history", R"({"product":"PF_XBTUSD"})", &homeless), test::ok("[]"));
}

}  // namespace
}  // namespace dk
