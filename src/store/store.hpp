#pragma once
// The local store: the trade journal and generic time series in one SQLite database, "dravenkol.db" in the
// application's data folder, behind the context's one connection and its lock. Opened once at set-up; when that
// failed every operation answers "store is not open" and the page keeps its journal itself; only an open that met
// another process's lock ("database is locked") is tried again by the next operation.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/result.hpp"
#include "records/journal.hpp"

namespace dk {

inline constexpr std::string_view kStoreFileName = "dravenkol.db";
inline constexpr std::int64_t kDefaultSeriesLimit = 5000;

// Opens (creating the folder and file when missing) and migrates the database in the given folder; the folder is
// the path resolver's answer, whose error ends the open with "no app data dir: {}". An open connection is replaced.
Result<void> store_open(Context& ctx, const Result<std::filesystem::path>& app_data_dir);
// Closes the connection (tests; the application keeps it until the process ends).
void store_close(Context& ctx);

Result<std::vector<JournalRow>> store_journal_all(Context& ctx);
// A blank note with no tags deletes the row; otherwise the row is inserted or replaced.
Result<void> store_journal_set(Context& ctx, std::string_view trade_key, std::string_view note,
                               const std::vector<std::string>& tags, std::int64_t edited);
// Inserts the rows whose keys are new, all or none; the number inserted.
Result<std::uint64_t> store_journal_import(Context& ctx, const std::vector<JournalRow>& rows);
Result<void> store_series_append(Context& ctx, std::string_view series, std::string_view symbol, std::int64_t t_ms,
                                 std::string_view data);
// Points with from <= t_ms <= to, oldest first, at most `limit` (5000 when absent; negative: no limit).
Result<std::vector<SeriesPoint>> store_series_range(Context& ctx, std::string_view series, std::string_view symbol,
                                                    std::int64_t from, std::int64_t to,
                                                    std::optional<std::int64_t> limit);
// Deletes the points of every symbol of the series with t_ms < before; the number deleted.
Result<std::uint64_t> store_series_prune(Context& ctx, std::string_view series, std::int64_t before);

}  // namespace dk
