// The store's series statements against a bare sqlite3 loop running the same statements on the same file:
// appends one row per call, and reads ranges of 5,000 points out of 1,000,000.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ratio_main.hpp"
#include "store/store.hpp"
#include "store/store_schema.hpp"

namespace {

// The fixture fills series "gex" for "ES" with timestamps 0 through kRangeRows - 1, one row each.
// Any window of kWindow consecutive timestamps inside that span therefore holds exactly kWindow
// rows, which both range benchmarks check.
constexpr std::int64_t kRangeRows = 1'000'000;
constexpr std::int64_t kWindow = 5'000;

// JSON text whose "seq" is t. The append benchmarks reuse payload(42), so from one call to the
// next only the bound timestamp changes.
std::string payload(std::int64_t t) { return R"({"net_gex":-1234567.5,"flip":4512.25,"seq":)" + std::to_string(t) + "}"; }

// The database, opened by the store and by a bare connection of our own with the same settings.
struct Fixture {
  // Holds the store opened on dir; db is a second connection to the same file, used for the bare
  // sqlite3 loops.
  dk::Context ctx;
  std::filesystem::path dir;
  sqlite3* db = nullptr;

  Fixture() {
    // The directory is named by process id and removed first, so rows left by an earlier run with
    // the same id cannot change the row counts.
    dir = std::filesystem::temp_directory_path() / ("dk-store-bench-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    // If the store cannot open, no benchmark can run, so the process stops here.
    if (!dk::store_open(ctx, dk::Result<std::filesystem::path>(boost::system::in_place_value, dir))) std::abort();
    sqlite3_open_v2((dir / dk::kStoreFileName).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
    // One transaction around the million inserts, so they are committed once rather than once per
    // row.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = prepare(dk::store_sql::kSeriesAppend);
    for (std::int64_t t = 0; t < kRangeRows; ++t) {
      const std::string data = payload(t);
      // The lengths passed are those of the literals: 3 for "gex" and 2 for "ES". SQLITE_STATIC
      // holds up because data outlives the step and reset that read it.
      sqlite3_bind_text(insert, 1, "gex", 3, SQLITE_STATIC);
      sqlite3_bind_text(insert, 2, "ES", 2, SQLITE_STATIC);
      sqlite3_bind_int64(insert, 3, t);
      sqlite3_bind_text(insert, 4, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
      // Any failed insert aborts, because a partial series would make every range size check fail.
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    // Restart rather than truncate: the log file keeps its size, so no run pays for growing it.
    sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
  }
  // Our own connection is closed before the store's, then the directory is removed.
  ~Fixture() {
    sqlite3_close_v2(db);
    dk::store_close(ctx);
    std::filesystem::remove_all(dir);
  }
  sqlite3_stmt* prepare(const char* sql) const {
    sqlite3_stmt* stmt = nullptr;
    // SQLITE_PREPARE_PERSISTENT marks the statement as one reused across many iterations.
    if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) std::abort();
    return stmt;
  }
};

Fixture& fixture() {
  // A function-local static: built on the first call, shared by all four benchmarks, destroyed at
  // exit.
  static Fixture f;
  return f;
}

void append_ours(benchmark::State& state) {
  // Built here, before the timed loop, so the million-row fill never lands inside a measured
  // iteration.
  fixture();
  const std::string data = payload(42);
  std::int64_t t = 0;
  for (auto _ : state) {
    // Uses series "append-ours", apart from "append-base" and "gex", so appends never add rows to
    // the windows the range benchmarks count.
    if (!dk::store_series_append(fixture().ctx, "append-ours", "ES", t++, data)) state.SkipWithError("append failed");
  }
  state.SetItemsProcessed(state.iterations());
}

void append_baseline(benchmark::State& state) {
  const Fixture& f = fixture();
  sqlite3_stmt* stmt = f.prepare(dk::store_sql::kSeriesAppend);
  const std::string data = payload(42);
  std::int64_t t = 0;
  for (auto _ : state) {
    // 11 is the length of "append-base".
    sqlite3_bind_text(stmt, 1, "append-base", 11, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 2, "ES", 2, SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 3, t++);
    sqlite3_bind_text(stmt, 4, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
    if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError("append failed");
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  state.SetItemsProcessed(state.iterations());
}

// Each iteration reads the next window, walking through the whole series.
std::int64_t next_window(std::int64_t& from) {
  // Stride 7 * 5000 + 1234 = 36234, modulo 1,000,000 - 5000 = 995000: from goes 0 → 36234 → 72468
  // … The largest start, 994999, ends its window at 999998, inside the filled series.
  from = (from + 7 * kWindow + 1234) % (kRangeRows - kWindow);
  return from;
}

void range_ours(benchmark::State& state) {
  fixture();
  std::int64_t from = 0;
  for (auto _ : state) {
    next_window(from);
    // The bounds are inclusive, so from through from + kWindow - 1 is kWindow timestamps. The
    // baseline binds kDefaultSeriesLimit where this passes nullopt.
    auto points = dk::store_series_range(fixture().ctx, "gex", "ES", from, from + kWindow - 1, std::nullopt);
    if (!points || points->size() != kWindow) state.SkipWithError("range failed");
    benchmark::DoNotOptimize(points);
  }
  state.SetItemsProcessed(state.iterations() * kWindow);
}

void range_baseline(benchmark::State& state) {
  const Fixture& f = fixture();
  sqlite3_stmt* stmt = f.prepare(dk::store_sql::kSeriesRange);
  std::int64_t from = 0;
  for (auto _ : state) {
    next_window(from);
    std::vector<dk::SeriesPoint> points;
    sqlite3_bind_text(stmt, 1, "gex", 3, SQLITE_STATIC);
    sqlite3_bind_text(stmt, 2, "ES", 2, SQLITE_STATIC);
    sqlite3_bind_int64(stmt, 3, from);
    sqlite3_bind_int64(stmt, 4, from + kWindow - 1);
    sqlite3_bind_int64(stmt, 5, dk::kDefaultSeriesLimit);
    // A step error ends the loop just as SQLITE_DONE does; it shows up only as a short vector at
    // the size check.
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
      points.push_back(dk::SeriesPoint{sqlite3_column_int64(stmt, 0),
                                       std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, 1)))});
    }
    // The reset lets the next iteration rebind the same prepared statement.
    sqlite3_reset(stmt);
    if (points.size() != kWindow) state.SkipWithError("range failed");
    benchmark::DoNotOptimize(points);
  }
  sqlite3_finalize(stmt);
  state.SetItemsProcessed(state.iterations() * kWindow);
}

BENCHMARK(append_ours)->Name("series_append/ours");
BENCHMARK(append_baseline)->Name("series_append/baseline");
BENCHMARK(range_ours)->Name("series_range/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(range_baseline)->Name("series_range/baseline")->Unit(benchmark::kMicrosecond);

}  // namespace

DK_BENCH_MAIN()
