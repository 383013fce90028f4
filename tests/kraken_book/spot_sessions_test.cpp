// The background spot sessions and the recorder, through the set-up step and the start command against the spot
// feed fake: recorded-pairs.json variants, sessions and evictions, the charted pair's frames, trades and status,
// the columns every session appends, the back-off and the periodic prune.
#include <gtest/gtest.h>

#include <thread>

#include "kraken_book/book_file.hpp"
#include "records/json_value.hpp"
#include "support.hpp"

namespace dk {
namespace {

using fakes::FrameKind;
using fakes::WsStep;
using test::BookFixture;
using test::count_lines;
using test::eventually;
using test::has_line;
using test::kraken_lines;
using test::read_file;
using test::spot_book;
using test::write_file;
using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Adds to the shared fixture the remembered-pairs file in the scratch folder, a runner for the
// set-up step that starts the background recorders, and readers for the live sessions and for the
// pairs the file holds.
struct SpotSessions : BookFixture {
  std::filesystem::path pairs_file() const { return dir.path() / "recorded-pairs.json"; }
  void start_recorders() {
    SetupStep step = kraken_book_setup_step(ctx);
    // A failing assertion here returns only from this helper, so the calling test keeps running
    // after it.
    ASSERT_TRUE(step.run(app).has_value());
  }
  Strings live() { return kraken_live_spot_sessions(ctx); }
  Strings pairs_in_file() {
    Strings out;
    Result<json::Value> v = json::Value::parse(read_file(pairs_file()));
    // A file that does not parse gives a single "unreadable" entry, so any comparison with
    // expected pairs fails visibly.
    if (!v) return {"unreadable"};
    for (const json::Value& e : v->as_array()) out.push_back(e.as_string());
    return out;
  }
};

TEST_F(SpotSessions, RecordersStayIdleWithoutAPairOfTheirOwn) {
  // The first variant removes the file instead of writing it. The others write only the two
  // flagships, a bare number, a name in a form the recorder drops, or two raw bytes. None of them
  // leaves a pair beyond the flagships.
  for (const std::string& contents : {std::string(), std::string(R"(["BTC/USD","ETH/USD"])"), std::string("42"),
                                     std::string(R"(["XBTUSD"])"), std::string("\xff\xfe")}) {
    SCOPED_TRACE(contents);
    if (contents.empty()) {
      std::filesystem::remove(pairs_file());
    } else {
      write_file(pairs_file(), contents);
    }
    // The set-up step runs once per variant, and each run logs the idle line once.
    start_recorders();
    EXPECT_TRUE(live().empty());
  }
  // Five variants give five idle lines.
  EXPECT_EQ(count_lines(capture, "INFO background book recorders idle: no crypto pair charted on this install "
                                 "(flagships start with the first one)"),
            5u);
  // Staying idle means not even the flagships connect.
  EXPECT_EQ(spot.connections_accepted(), 0u);
}

TEST_F(SpotSessions, RecordersStartTheFlagshipsAndTheRememberedPairs) {
  // "XBTUSD" is dropped, so only SOL/USD remains to be remembered.
  write_file(pairs_file(), R"(["SOL/USD","XBTUSD"])");
  start_recorders();
  // The flagships come first, then the remembered pairs in file order.
  EXPECT_EQ(live(), (Strings{"BTC/USD", "ETH/USD", "SOL/USD"}));
  EXPECT_TRUE(has_line(capture, R"(INFO background book recorders up: 3 pairs (flagships ["BTC/USD", "ETH/USD"]))"));
  // The running count shows the sessions coming up one at a time: BTC/USD is first with 1 live,
  // and SOL/USD is third with 3 live.
  EXPECT_TRUE(has_line(capture, "INFO spot session up (BTC/USD) -- 1 live"));
  EXPECT_TRUE(has_line(capture, "INFO spot session up (SOL/USD) -- 3 live"));
  // The file is rewritten without the dropped name and without the flagships.
  EXPECT_EQ(read_file(pairs_file()), R"(["SOL/USD"])");
  // Three sessions with two subscriptions each make six frames.
  ASSERT_TRUE(spot.wait_for_frames(6));
  // Each session subscribes to the book, then to the trades, byte for byte.
  std::map<std::string, Strings> sent;
  for (const auto& f : spot.frames()) {
    // Frames that are not text are skipped, and text frames are grouped by the pair their
    // subscription names.
    if (f.kind == FrameKind::text) sent[test::subscribed_pair(f.payload)].push_back(f.payload);
  }
  EXPECT_EQ(sent["SOL/USD"],
            (Strings{R"({"method":"subscribe","params":{"channel":"book","depth":1000,"symbol":["SOL/USD"]}})",
                     R"({"method":"subscribe","params":{"channel":"trade","symbol":["SOL/USD"]}})"}));
  EXPECT_EQ(sent["BTC/USD"].size(), 2u);
  EXPECT_EQ(sent["ETH/USD"].size(), 2u);
  // Not charted: no events at all.
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(app.events().empty());
}

TEST_F(SpotSessions, EightRememberedPairsEvictTheOldestUnpinned) {
  // Eight remembered pairs plus two flagships make ten candidates against eight live sessions.
  write_file(pairs_file(), R"(["A/USD","B/USD","C/USD","D/USD","E/USD","F/USD","G/USD","H/USD"])");
  start_recorders();
  // The flagships stay, so the two oldest remembered pairs, A and B, give way.
  EXPECT_EQ(live(), (Strings{"BTC/USD", "ETH/USD", "C/USD", "D/USD", "E/USD", "F/USD", "G/USD", "H/USD"}));
  EXPECT_TRUE(has_line(capture, "INFO spot session evicted (A/USD) -- 8 live"));
  EXPECT_TRUE(has_line(capture, "INFO spot session evicted (B/USD) -- 8 live"));
  EXPECT_TRUE(has_line(capture, "INFO spot session up (H/USD) -- 8 live"));
  // Evicted pairs also leave the file.
  EXPECT_EQ(pairs_in_file(), (Strings{"C/USD", "D/USD", "E/USD", "F/USD", "G/USD", "H/USD"}));
  // The count reports the eight sessions that are live, not the ten that were asked for.
  EXPECT_TRUE(has_line(capture, R"(INFO background book recorders up: 8 pairs (flagships ["BTC/USD", "ETH/USD"]))"));
}

TEST_F(SpotSessions, TheChartedPairIsNeverEvictedAndEnsuringAgainTouchesOnly) {
  // The start command answers null on success and charts A/USD.
  ASSERT_EQ(start("A/USD"), test::ok("null"));
  // Without the set-up step no flagship runs, so the charted pair is the only session.
  EXPECT_EQ(live(), Strings{"A/USD"});
  // Charting a pair remembers it in the file.
  EXPECT_EQ(read_file(pairs_file()), R"(["A/USD"])");
  // Seven unpinned pairs bring the live count to eight.
  for (const char* pair : {"B/USD", "C/USD", "D/USD", "E/USD", "F/USD", "G/USD", "H/USD"}) {
    kraken_ensure_spot_session(ctx, app, pair, false);
  }
  // The line count is taken here so the next call can be shown to log nothing.
  const std::size_t lines = kraken_lines(capture).size();
  kraken_ensure_spot_session(ctx, app, "B/USD", false);  // B is now the most recent
  EXPECT_EQ(kraken_lines(capture).size(), lines);        // nothing logged
  // I/USD would make nine live sessions, so one must go.
  kraken_ensure_spot_session(ctx, app, "I/USD", false);
  // A is the oldest but charted; C goes.
  EXPECT_EQ(live(), (Strings{"A/USD", "B/USD", "D/USD", "E/USD", "F/USD", "G/USD", "H/USD", "I/USD"}));
  EXPECT_TRUE(has_line(capture, "INFO spot session evicted (C/USD) -- 8 live"));
  // A flagship ensured unpinned, then pinned, stays pinned and leaves the file.
  kraken_ensure_spot_session(ctx, app, "BTC/USD", false);
  kraken_ensure_spot_session(ctx, app, "BTC/USD", true);
  kraken_ensure_spot_session(ctx, app, "BTC/USD", false);
  // J/USD forces another eviction after the pinning, and the file is read after it.
  kraken_ensure_spot_session(ctx, app, "J/USD", false);
  const Strings in_file = pairs_in_file();
  // A pinned flagship is not written to the file.
  EXPECT_EQ(std::count(in_file.begin(), in_file.end(), "BTC/USD"), 0);
  // The charted pair stays in the file exactly once.
  EXPECT_EQ(std::count(in_file.begin(), in_file.end(), "A/USD"), 1);
}

TEST_F(SpotSessions, TheChartedSessionFeedsThePageAndEverySessionRecords) {
  spot_serves("BTC/USD", [](std::size_t) {
    // Each script waits for the two subscriptions before it serves anything.
    std::vector<WsStep> steps{
        WsStep::wait_for(FrameKind::text, 2),
        WsStep::text(spot_book("update", "BTC/USD", R"([{"price":90,"qty":1}])", "[]")),  // before any snapshot
        WsStep::text(spot_book("snapshot", "BTC/USD", R"([{"price":100,"qty":1.5},{"price":99,"qty":1}])",
                               R"([{"price":101,"qty":2}])")),
        WsStep::text(R"({"channel":"trade","type":"snapshot","data":[{"symbol":"BTC/USD","side":"buy","price":1,"qty":1}]})"),
        WsStep::text(R"({"channel":"trade","type":"update","data":[)"
                     R"({"symbol":"BTC/USD","side":"buy","price":100.5,"qty":0.25,"timestamp":"2024-05-01T12:00:00.123456Z"},)"
                     R"({"symbol":"BTC/USD","side":"BUY","price":100.5,"qty":1},)"
                     R"({"symbol":"BTC/USD","side":"sell","price":100.5,"qty":2}]})"),
        WsStep::text(R"({"channel":"trade","type":"update","data":[{"side":"buy","price":0,"qty":1}]})"),
    };
    // Sixty updates 10 ms apart raise the best bid size from 2 to 61. Size 50 arrives with the
    // 49th update, after about 490 ms.
    for (int i = 0; i < 60; ++i) {
      steps.push_back(WsStep::sleep(10ms));
      steps.push_back(WsStep::text(spot_book("update", "BTC/USD", R"([{"price":100,"qty":)" + std::to_string(2 + i) + "}]",
                                             "[]")));
    }
    // Hanging keeps the connection open after the script ends, so no reconnect disturbs the
    // counts.
    steps.push_back(WsStep::hang());
    return steps;
  });
  // ETH/USD gets a session and records, but it is not charted.
  spot_serves("ETH/USD", [](std::size_t) {
    return std::vector<WsStep>{WsStep::wait_for(FrameKind::text, 2),
                               WsStep::text(spot_book("snapshot", "ETH/USD", R"([{"price":10,"qty":1}])",
                                                      R"([{"price":11,"qty":2}])")),
                               WsStep::text(R"({"channel":"trade","type":"update","data":[{"side":"buy","price":10,"qty":1}]})"),
                               WsStep::hang()};
  });
  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(start("BTC/USD"), test::ok("null"));
  kraken_ensure_spot_session(ctx, app, "ETH/USD", false);
  ASSERT_TRUE(eventually([&] {
    auto books = app.payloads("kraken-book");
    // The wait ends only after most of the update stream has been served.
    return !books.empty() && test::best_bid_size(books.back()) >= 50;
  }));
  // The extra 100 ms lets a trailing frame land before the counts are taken.
  std::this_thread::sleep_for(100ms);
  // The elapsed time bounds the frame and column counts checked below.
  const double elapsed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
  // Status: the command's "up", then the session's own at its connection.
  EXPECT_EQ(app.payloads("kraken-book-status"), (Strings{"\"up\"", "\"up\""}));
  const auto books = app.payloads("kraken-book");
  // The first frame is the snapshot with the last trade price. Its heat sides equal the book, and
  // its prices are printed with a decimal.
  EXPECT_EQ(books.front(),
            R"({"product":"BTC/USD","last":100.5,"bids":[{"price":100.0,"size":1.5},{"price":99.0,"size":1.0}],)"
            R"("asks":[{"price":101.0,"size":2.0}],"heat_bids":[{"price":100.0,"size":1.5},{"price":99.0,"size":1.0}],)"
            R"("heat_asks":[{"price":101.0,"size":2.0}]})");
  // Data from the uncharted ETH/USD session never reaches the page's frames.
  for (const std::string& frame : books) EXPECT_EQ(frame.find("ETH/USD"), std::string::npos);
  // For example, 600 ms elapsed allows at most 2 + 6 = 8 frames.
  EXPECT_LE(static_cast<double>(books.size()), 2 + elapsed_ms / 100);  // changes every 10 ms, frames 100 ms apart
  // Only the two kept trades appear, in one event, in feed order.
  EXPECT_EQ(app.payloads("kraken-trade"),
            Strings{R"([{"product":"BTC/USD","price":100.5,"qty":0.25,"side":"buy","time":1714564800123},)"
                    R"({"product":"BTC/USD","price":100.5,"qty":2.0,"side":"sell","time":1700000000000}])"});
  // Both sessions record: a column at once, then at most one per 500 ms.
  ASSERT_TRUE(eventually([&] { return !kraken_read_book_file(book_file("ETH/USD")).empty(); }));
  const auto btc = kraken_read_book_file(book_file("BTC/USD"));
  ASSERT_GE(btc.size(), 1u);
  // For example, 1000 ms elapsed allows at most 2 + 2 = 4 columns.
  EXPECT_LE(static_cast<double>(btc.size()), 2 + elapsed_ms / 500);
  // Columns take their time from the fake wall clock, which this test never moves.
  EXPECT_EQ(btc.front().t, 1'700'000'000'000);
  // The mid is (100 + 101) / 2 = 100.5.
  EXPECT_EQ(btc.front().mid, 100.5f);
  // The levels are the snapshot's bids followed by its asks, as float pairs.
  EXPECT_EQ(btc.front().levels, (std::vector<std::pair<float, float>>{{100.f, 1.5f}, {99.f, 1.f}, {101.f, 2.f}}));
}

TEST_F(SpotSessions, TheChartedSessionReportsEachConnectionAndBacksOff) {
  const auto origin = std::chrono::steady_clock::now();
  // The back-off clock runs 100 times faster than real time from the origin.
  options.backoff_clock = [origin] { return origin + (std::chrono::steady_clock::now() - origin) * 100; };
  options.backoff_divisor = 1000;
  apply();
  spot_serves("BTC/USD", [](std::size_t nth) {
    // Connections 0 to 2 are dropped. Connection 3 stays up 400 ms, which is 40 s on the scaled
    // clock, and then closes normally. Later connections hang.
    if (nth < 3) return std::vector<WsStep>{WsStep::drop()};
    if (nth == 3) return std::vector<WsStep>{WsStep::sleep(400ms), WsStep::close(1000, "")};
    return std::vector<WsStep>{WsStep::hang()};
  });
  ASSERT_EQ(start("BTC/USD"), test::ok("null"));
  ASSERT_TRUE(eventually([&] { return waits_of("BTC/USD").size() >= 4; }));
  // The wait doubles after each drop: 1000, 2000, 4000. After the connection that stayed up, it is
  // 500 rather than the next doubling.
  EXPECT_EQ(waits_of("BTC/USD"), (std::vector<long>{1000, 2000, 4000, 500}));
  // There are ten statuses: the command's own "up", then "up" and "down" for each of four ended
  // connections, then "up" for the fifth.
  ASSERT_TRUE(eventually([&] { return app.count("kraken-book-status") >= 10; }));
  EXPECT_EQ(app.payloads("kraken-book-status"),
            (Strings{"\"up\"", "\"up\"", "\"down\"", "\"up\"", "\"down\"", "\"up\"", "\"down\"", "\"up\"", "\"down\"",
                     "\"up\""}));
  // Only the close frame is a normal end; the connections lost without one are errors (a reset or an end without a
  // close frame, as the fake's close meets the second subscription).
  EXPECT_EQ(count_lines(capture, "INFO spot session closed (BTC/USD)"), 1u);
  // The three dropped connections give the three warnings.
  EXPECT_EQ(count_lines(capture, "WARN spot session error (BTC/USD): connection "), 3u)
      << ::testing::PrintToString(kraken_lines(capture));
  // Five opens: three dropped, one closed, and one left hanging.
  EXPECT_EQ(count_lines(capture, "INFO spot session open (BTC/USD)"), 5u);
}

TEST_F(SpotSessions, ARunningRecorderPrunesOnItsPeriod) {
  // A short prune period and a short column interval let the test see a periodic prune within its
  // wait.
  options.prune_period = 200ms;
  options.column_interval = 50ms;
  apply();
  // A column 35 h old survives the start's prune and goes once the clock has moved two hours on.
  const std::int64_t start_ms = wall->load();
  // The frame has one bid and one ask.
  BookFrame old_frame{"X/USD", 1.0, {{1.0, 1.0}}, {{2.0, 1.0}}, std::nullopt, std::nullopt};
  // The old column is written straight into the file before any session exists.
  kraken_append_book_column(book_file("X/USD"), old_frame, start_ms - 35 * 3'600'000);
  spot_serves("X/USD", [](std::size_t) {
    std::vector<WsStep> steps{WsStep::wait_for(FrameKind::text, 2),
                              WsStep::text(spot_book("snapshot", "X/USD", R"([{"price":100,"qty":1}])",
                                                     R"([{"price":101,"qty":2}])"))};
    // Two hundred updates 20 ms apart keep the book changing, so columns keep arriving at the 50
    // ms interval.
    for (int i = 0; i < 200; ++i) {
      steps.push_back(WsStep::sleep(20ms));
      steps.push_back(WsStep::text(spot_book("update", "X/USD", R"([{"price":100,"qty":)" + std::to_string(i + 2) + "}]",
                                             "[]")));
    }
    steps.push_back(WsStep::hang());
    return steps;
  });
  kraken_ensure_spot_session(ctx, app, "X/USD", false);
  // Three columns means the old one plus at least two new ones.
  ASSERT_TRUE(eventually([&] { return kraken_read_book_file(book_file("X/USD")).size() >= 3; }));
  // The old column survived the prune that ran when the session started.
  EXPECT_EQ(kraken_read_book_file(book_file("X/USD")).front().t, start_ms - 35 * 3'600'000);
  // Only the fake wall clock moves, two hours forward. Real time is untouched.
  wall->store(start_ms + 2 * 3'600'000);
  ASSERT_TRUE(eventually([&] {
    const auto columns = kraken_read_book_file(book_file("X/USD"));
    // Once the front column is no older than the start, the old column has gone through a periodic
    // prune, not a restart.
    return !columns.empty() && columns.front().t >= start_ms;
  }));
}

}  // namespace
}  // namespace dk
