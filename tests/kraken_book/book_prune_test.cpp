// A book file's prune beside the history command and the recorders: a recorder's periodic prune runs on the
// blocking pool, a history request or an append meanwhile does not wait for it, and a crash at any of its steps
// loses no column. Then what a folder or a FIFO where a book file or the recorded pairs are expected gives: no
// columns and no pairs, never an exception and never a wait, and the thing itself left as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>

#include "kraken_book/book_file.hpp"
#include "kraken_book/book_history.hpp"
#include "kraken_book/column_recorder.hpp"
#include "records/json_value.hpp"
#include "runtime/runtime.hpp"
#include "support.hpp"

namespace dk {
namespace {

using namespace std::chrono_literals;
using Times = std::vector<std::int64_t>;

constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kNow = 1'700'000'000'000;

BookFrame frame(double mid) { return BookFrame{"M", mid, {{mid - 1, 1}}, {{mid + 1, 2}}, std::nullopt, std::nullopt}; }

// Where a prune step waits until the test lets it go on. Should the test itself be stuck behind the prune, the
// step goes on by itself after the liveness limit and the gate remembers it, for the test to report.
class Gate {
 public:
  void hold() {
    std::unique_lock lock(mutex_);
    reached_ = true;
    changed_.notify_all();
    if (!changed_.wait_for(lock, test::kLiveness, [this] { return open_; })) expired_ = true;
  }
  bool reached() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, test::kLiveness, [this] { return reached_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool expired() {
    std::lock_guard lock(mutex_);
    return expired_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool open_ = false;
  bool expired_ = false;
};

struct BookPrune : ::testing::Test {
  test::TempDir dir;
  std::filesystem::path path = dir.path() / kraken_book_file_name("PF_XBTUSD");
  std::filesystem::path temporary = std::filesystem::path(path.string() + ".tmp");

  // Two columns past the 36 hours, then three to keep (mids 1 to 5).
  void fill() {
    double mid = 1;
    for (const std::int64_t age : {38 * kHour, 37 * kHour, 2 * kHour, kHour, 5'000L}) {
      kraken_append_book_column(path, frame(mid++), kNow - age);
    }
  }
  Times times() const {
    Times out;
    for (const StoredBookColumn& column : kraken_read_book_file(path)) out.push_back(column.t);
    return out;
  }
};

// A recorder's column tick with its prune due, on a runtime thread as the streams run it.
Task<void> record_column_due(const KrakenBookOptions& options, std::filesystem::path path) {
  auto last_prune = std::chrono::steady_clock::now() - 2h;
  kraken_record_column(options, path, frame(6), std::chrono::steady_clock::now(), last_prune);
  co_return;
}

std::vector<double> mids_of(const std::string& answer) {
  std::vector<double> out;
  const json::Value list = json::Value::parse(answer).value();
  for (const json::Value& column : list.as_array()) {
    out.push_back(column.find("mid")->as_number().as_f64());
  }
  return out;
}

TEST_F(BookPrune, AHistoryRequestDuringASlowPruneAnswersAtOnce) {
  fill();
  Gate gate;
  auto renamed = std::make_shared<std::promise<void>>();  // the prune's task may outlive the wait by a moment
  std::atomic<bool> on_runtime_thread{true};
  test::TestEnv env;
  Context ctx{env.lookup()};
  KrakenBookOptions options;
  options.wall_ms = [] { return kNow; };
  options.prune_period = 1h;
  options.prune_observer = [&gate, &on_runtime_thread, renamed](PruneStep step) {
    if (step == PruneStep::copied) {
      on_runtime_thread = Runtime::on_pool_thread();
      gate.hold();
    }
    if (step == PruneStep::renamed) renamed->set_value();
    return true;
  };
  set_kraken_book_options(ctx, options);
  CommandRouter router;
  register_kraken_book_commands(router, ctx);
  test::BookApp app(dir.path());

  block_on(record_column_due(options, path));
  ASSERT_TRUE(gate.reached());
  // The prune has copied what it keeps and is held there: an append and a history request go ahead of it.
  kraken_append_book_column(path, frame(7), kNow - 1);
  const test::Answer answer = test::call(router, "kraken_book_history", R"({"product":"PF_XBTUSD"})", &app);
  const bool answered_while_held = !gate.expired();
  gate.open();
  ASSERT_EQ(renamed->get_future().wait_for(test::kLiveness), std::future_status::ready);

  EXPECT_TRUE(answered_while_held);
  EXPECT_FALSE(on_runtime_thread);
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(mids_of(answer.text), (std::vector<double>{3, 4, 5, 6, 7}));
  // The columns appended while the prune ran are in the pruned file.
  EXPECT_EQ(times(), (Times{kNow - 2 * kHour, kNow - kHour, kNow - 5'000, kNow, kNow - 1}));
  EXPECT_FALSE(std::filesystem::exists(temporary));
}

TEST_F(BookPrune, ACrashAtAnyStepOfAPruneLosesNoColumn) {
  const Times kept = {kNow - 2 * kHour, kNow - kHour, kNow - 5'000, kNow - 2};
  for (const PruneStep crash : {PruneStep::copied, PruneStep::synced, PruneStep::caught_up, PruneStep::renamed}) {
    SCOPED_TRACE(static_cast<int>(crash));
    std::filesystem::remove(path);
    fill();
    kraken_prune_book_file(path, kNow, [&](PruneStep step) {
      if (step == PruneStep::copied) kraken_append_book_column(path, frame(9), kNow - 2);  // during the prune
      return step != crash;
    });
    // What the next start reads: before the rename the whole old file (the expired columns too), after it the
    // new one; the column appended meanwhile either way.
    if (crash == PruneStep::renamed) {
      EXPECT_EQ(times(), kept);
    } else {
      EXPECT_EQ(times(), (Times{kNow - 38 * kHour, kNow - 37 * kHour, kNow - 2 * kHour, kNow - kHour, kNow - 5'000,
                                kNow - 2}));
      EXPECT_TRUE(std::filesystem::exists(temporary));  // the crashed prune's copy, which no reader opens
      EXPECT_EQ(mids_of(kraken_book_history_json(dir.path(), "PF_XBTUSD", kNow)), (std::vector<double>{3, 4, 5, 9}));
    }
    // The next start's prune replaces the stale copy and keeps every column.
    kraken_prune_book_file(path, kNow);
    EXPECT_EQ(times(), kept);
    EXPECT_FALSE(std::filesystem::exists(temporary));
  }
  // A stale copy beside a file with nothing to drop goes too, and the file stays as it is.
  const std::string bytes = test::read_file(path);
  test::write_file(temporary, "half a copy");
  kraken_prune_book_file(path, kNow);
  EXPECT_FALSE(std::filesystem::exists(temporary));
  EXPECT_EQ(test::read_file(path), bytes);
}

TEST_F(BookPrune, ASecondPruneOfTheSameFileLeavesItToTheFirst) {
  fill();
  Gate gate;
  std::thread first([&] {
    kraken_prune_book_file(path, kNow, [&](PruneStep step) {
      if (step == PruneStep::synced) gate.hold();
      return true;
    });
  });
  ASSERT_TRUE(gate.reached());
  bool observed = false;
  kraken_prune_book_file(path, kNow, [&](PruneStep) { return observed = true; });
  gate.open();
  first.join();
  EXPECT_FALSE(observed);
  EXPECT_FALSE(gate.expired());
  EXPECT_EQ(times(), (Times{kNow - 2 * kHour, kNow - kHour, kNow - 5'000}));
}

// ---- what is not a regular file

enum class Odd { folder, fifo };

void make(const std::filesystem::path& at, Odd kind) {
  if (kind == Odd::folder) {
    test::write_file(at / "inside", "kept");
  } else {
    ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
  }
}

void expect_left_as_it_was(const std::filesystem::path& at, Odd kind) {
  if (kind == Odd::folder) {
    EXPECT_TRUE(std::filesystem::is_directory(at));
    EXPECT_EQ(test::read_file(at / "inside"), "kept");
  } else {
    EXPECT_TRUE(std::filesystem::is_fifo(at));
  }
  EXPECT_FALSE(std::filesystem::exists(at.string() + ".bad"));
}

// Runs `work` on a thread of its own. Should it wait on the FIFO at `fifo` (an open for reading waits for a
// writer), a writer comes after the liveness limit to set it free, and the test fails.
template <class F>
auto without_waiting(const std::filesystem::path& fifo, F work) {
  auto result = std::async(std::launch::async, std::move(work));
  if (result.wait_for(test::kLiveness) != std::future_status::ready) {
    ADD_FAILURE() << "waited on " << fifo;
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  return result.get();
}

struct NotAFile : test::BookFixture {};

TEST_F(NotAFile, ABookFileThatIsAFolderOrAFifoReadsAsNoColumnsAndIsNeverWritten) {
  for (const Odd kind : {Odd::folder, Odd::fifo}) {
    SCOPED_TRACE(kind == Odd::folder ? "folder" : "FIFO");
    test::TempDir data;
    test::BookApp here(data.path());
    const std::filesystem::path odd = data.path() / kraken_book_file_name("BTC/USD");
    make(odd, kind);
    kraken_append_book_column(data.path() / kraken_book_file_name("PF_XBTUSD"), frame(50), kNow - 1);

    std::vector<StoredBookColumn> columns;
    EXPECT_NO_THROW(columns = without_waiting(odd, [&] { return kraken_read_book_file(odd); }));
    EXPECT_TRUE(columns.empty());
    // The pair's own file cannot be read; its perpetual's column is still answered.
    std::vector<BookColumn> history;
    EXPECT_NO_THROW(history = without_waiting(odd, [&] { return kraken_load_book_history(data.path(), "BTC/USD", kNow); }));
    EXPECT_EQ(history.size(), 1u);
    const test::Answer answer =
        without_waiting(odd, [&] { return test::call(router, "kraken_book_history", R"({"product":"BTC/USD"})", &here); });
    EXPECT_EQ(answer, test::ok(R"([{"t":1699999999999,"mid":50.0,"w":5000,"levels":[[49.0,1.0],[51.0,2.0]]}])"));
    EXPECT_NO_THROW(without_waiting(odd, [&] { kraken_prune_book_file(odd, kNow); }));
    EXPECT_NO_THROW(without_waiting(odd, [&] { kraken_append_book_column(odd, frame(1), kNow); }));
    expect_left_as_it_was(odd, kind);
  }
}

TEST_F(NotAFile, RecordedPairsThatAreAFolderOrAFifoLeaveTheRecordersIdle) {
  for (const Odd kind : {Odd::folder, Odd::fifo}) {
    SCOPED_TRACE(kind == Odd::folder ? "folder" : "FIFO");
    test::TempDir data;
    test::BookApp here(data.path());
    const std::filesystem::path odd = data.path() / "recorded-pairs.json";
    make(odd, kind);
    log::Capture lines;
    EXPECT_NO_THROW(without_waiting(odd, [&] { kraken_start_book_recorders(ctx, here); }));
    EXPECT_TRUE(test::has_line(lines, "INFO background book recorders idle: no crypto pair charted on this install "
                                      "(flagships start with the first one)"));
    EXPECT_TRUE(kraken_live_spot_sessions(ctx).empty());
    expect_left_as_it_was(odd, kind);
  }
}

}  // namespace
}  // namespace dk
