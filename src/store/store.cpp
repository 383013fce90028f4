/*
 * Keeps one SQLite connection per context in a StoreState slot, behind a mutex that is held for
 * each whole operation. Every public call goes through with_store, which first retries an open
 * that met another process's lock. The call then takes the Connection's cached prepared statement,
 * binds through a StatementRun, and reads or counts rows. open_database turns on WAL journalling
 * and migrates a file whose user_version is below the current one inside one transaction. A
 * journal import likewise runs all or nothing in a transaction, while single writes and range
 * reads run as lone statements.
 */
#include "store/store.hpp"

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/log.hpp"
#include "records/codec.hpp"
#include "store/sqlite.hpp"
#include "store/store_schema.hpp"
#include "core/text.hpp"

namespace dk {
namespace {

// The enumerators index both kStatementText and Connection::statements; kStmtCount must stay last
// so that it counts the others.
enum Stmt : std::size_t { kAll, kDelete, kSave, kImport, kAppend, kRange, kPrune, kStmtCount };

// The order must match the Stmt enumerators, since each enumerator picks its text by position.
constexpr std::array<SqlText, kStmtCount> kStatementText = {
    store_sql::kJournalAll,  store_sql::kJournalDelete, store_sql::kJournalSave, store_sql::kJournalImport,
    store_sql::kSeriesAppend, store_sql::kSeriesRange,  store_sql::kSeriesPrune};

// The one connection and its statements, each prepared on first use and kept for the connection's life.
struct Connection {
  SqliteDb db;
  std::array<SqliteStatement, kStmtCount> statements;

  Result<const SqliteStatement*> statement(Stmt which) {
    // A failed prepare leaves the slot empty, so the next call tries it again.
    if (!statements[which]) {
      auto prepared = db.prepare(kStatementText[which], true);
      if (!prepared) return fail(std::move(prepared).error());
      statements[which] = std::move(*prepared);
    }
    return &statements[which];
  }
};

// The context's store: its one connection and the store lock, held for a whole statement with its rows. When the
// open at set-up met another process's lock, `reopen` names the file to try again on the next operation, so that a
// passing lock does not leave the store closed for the whole run.
struct StoreState {
  // Held by with_store for the whole body, row reading included, because every caller shares the
  // connection and its cached statements.
  std::mutex mutex;
  std::unique_ptr<Connection> connection;
  std::optional<std::filesystem::path> reopen;
};

// The message text SQLite gives for a busy database; it is the only open failure that earns a
// retry.
constexpr std::string_view kLockedText = "database is locked";

Result<SqliteDb> open_database(const std::filesystem::path& file);

// One more open of a store whose open met a lock; called under the store lock.
void try_reopen(StoreState& st) {
  // An open that meets the lock again keeps reopen set, so the next operation tries once more.
  auto db = open_database(*st.reopen);
  if (!db) {
    if (db.error() != kLockedText) st.reopen.reset();  // anything but the lock stays for the whole run
    return;
  }
  st.connection = std::make_unique<Connection>();
  st.connection->db = std::move(*db);
  // Logged before the reset, since the file name is read from reopen.
  log::info("store", "opened {}", st.reopen->string());
  st.reopen.reset();
}

// Runs `body(connection)` under the store lock, or fails with "store is not open".
template <class F>
auto with_store(Context& ctx, F body) -> decltype(body(std::declval<Connection&>())) {
  StoreState& st = ctx.slot<StoreState>();
  std::lock_guard lock(st.mutex);
  // A retry happens only when there is no connection and the set-up open saw the lock; otherwise a
  // missing connection fails at once.
  if (!st.connection && st.reopen) try_reopen(st);
  if (!st.connection) return fail("store is not open");
  return body(*st.connection);
}

// Runs `body` inside one transaction: committed when it succeeds, rolled back (with its error kept) when not.
template <class F>
auto in_transaction(SqliteDb& db, SqlText begin, F body) -> decltype(body()) {
  // When BEGIN itself fails there is nothing to roll back.
  if (auto started = db.exec(begin); !started) return fail(std::move(started).error());
  auto outcome = body();
  if (!outcome) {
    (void)db.exec("ROLLBACK");
    return outcome;
  }
  if (auto committed = db.exec("COMMIT"); !committed) {
    (void)db.exec("ROLLBACK");
    return fail(std::move(committed).error());
  }
  return outcome;
}

// The schema batch and the version update commit together, so a failure half-way leaves version 0 and nothing else.
Result<void> migrate(SqliteDb& db) {
  // IMMEDIATE takes the write lock at BEGIN, before the batch runs.
  return in_transaction(db, "BEGIN IMMEDIATE", [&]() -> Result<void> {
    if (auto batch = db.exec(store_sql::kSchema); !batch) return batch;
    return db.exec("PRAGMA user_version = 1");
  });
}

Result<SqliteDb> open_database(const std::filesystem::path& file) {
  // With NOMUTEX, SQLite does not lock the handle itself; the store mutex serializes every use of
  // it.
  auto db = SqliteDb::open(file.string(),
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
  if (!db) return db;
  // WAL lets readers in other connections go on while one connection writes; with WAL, synchronous
  // NORMAL syncs at checkpoints rather than at every commit.
  if (auto r = db->exec("PRAGMA journal_mode = WAL"); !r) return fail(std::move(r).error());
  if (auto r = db->exec("PRAGMA synchronous = NORMAL"); !r) return fail(std::move(r).error());
  // A new, empty file reads as version 0 and so is migrated.
  auto version = db->query_int("PRAGMA user_version");
  if (!version) return fail(std::move(version).error());
  // A file at or above the current version is opened as it is, and its schema is not checked.
  if (*version < store_sql::kSchemaVersion) {
    if (auto r = migrate(*db); !r) return fail(std::move(r).error());
    log::info("store", "schema migrated to v1");
  }
  return db;
}

Result<void> bind_journal_row(StatementRun& run, std::string_view key, std::string_view note, const std::string& tags,
                              std::int64_t edited) {
  // Binds key, note, tags JSON and edited time to parameters 1 to 4; the save and the import
  // statement are both bound through it.
  if (auto r = run.bind(1, key); !r) return r;
  if (auto r = run.bind(2, note); !r) return r;
  if (auto r = run.bind(3, std::string_view(tags)); !r) return r;
  return run.bind(4, edited);
}

}  // namespace

Result<void> store_open(Context& ctx, const Result<std::filesystem::path>& app_data_dir) {
  if (!app_data_dir) return fail("no app data dir: " + app_data_dir.error());
  std::error_code ec;
  // A folder that already exists is not an error; any other failure returns the OS message.
  std::filesystem::create_directories(*app_data_dir, ec);
  if (ec) return fail(ec.message());
  const std::filesystem::path file = *app_data_dir / kStoreFileName;
  StoreState& st = ctx.slot<StoreState>();
  // The open and any migration run without the store lock, so operations on a previous connection
  // are not held up.
  auto db = open_database(file);
  if (!db) {
    std::lock_guard lock(st.mutex);
    // Only a lock failure is kept for a retry; any other error leaves the store closed for the
    // run.
    if (db.error() == kLockedText) st.reopen = file;
    return fail(std::move(db).error());
  }
  auto connection = std::make_unique<Connection>();
  connection->db = std::move(*db);
  std::unique_ptr<Connection> previous;
  {
    std::lock_guard lock(st.mutex);
    // Only the swap happens under the lock; the old connection is closed after the lock is
    // released.
    previous = std::exchange(st.connection, std::move(connection));
    st.reopen.reset();
  }
  previous.reset();
  log::info("store", "opened {}", file.string());
  return {};
}

void store_close(Context& ctx) {
  StoreState& st = ctx.slot<StoreState>();
  std::unique_ptr<Connection> previous;
  // The guard is declared after previous, so it is destroyed first and the connection closes
  // outside the mutex.
  std::lock_guard lock(st.mutex);
  previous = std::move(st.connection);
  // Clearing reopen keeps a later operation from opening the file again after a close.
  st.reopen.reset();
}

Result<std::vector<JournalRow>> store_journal_all(Context& ctx) {
  return with_store(ctx, [](Connection& c) -> Result<std::vector<JournalRow>> {
    auto stmt = c.statement(kAll);
    if (!stmt) return fail(std::move(stmt).error());
    StatementRun run(**stmt, c.db);
    std::vector<JournalRow> rows;
    while (true) {
      auto row = run.step();
      if (!row) return fail(std::move(row).error());
      if (!*row) return rows;
      // Every column's type is checked before any is read, so a row of the wrong shape fails the
      // whole call instead of giving empty values.
      for (auto [index, type] : {std::pair{0, SQLITE_TEXT}, {1, SQLITE_TEXT}, {2, SQLITE_TEXT}, {3, SQLITE_INTEGER}}) {
        if (auto ok = run.expect_type(index, type); !ok) return fail(std::move(ok).error());
      }
      JournalRow& r = rows.emplace_back();
      r.trade_key = run.column_text(0);
      r.note = run.column_text(1);
      // Tags JSON that does not read does not fail the row; its tags keep their default.
      auto tags = json::read_json<std::vector<std::string>>(run.column_text(2));
      if (tags) r.tags = std::move(*tags);
      r.edited = run.column_int(3);
    }
  });
}

Result<void> store_journal_set(Context& ctx, std::string_view trade_key, std::string_view note,
                               const std::vector<std::string>& tags, std::int64_t edited) {
  // A note that trim_white_space leaves empty, together with no tags, picks the delete statement,
  // which binds only the key.
  const bool erase = trim_white_space(note).empty() && tags.empty();
  const std::string tags_json = erase ? std::string() : json::to_json(tags);
  return with_store(ctx, [&](Connection& c) -> Result<void> {
    auto stmt = c.statement(erase ? kDelete : kSave);
    if (!stmt) return fail(std::move(stmt).error());
    StatementRun run(**stmt, c.db);
    if (erase) {
      if (auto r = run.bind(1, trade_key); !r) return r;
    } else if (auto r = bind_journal_row(run, trade_key, note, tags_json, edited); !r) {
      return r;
    }
    return run.run();
  });
}

Result<std::uint64_t> store_journal_import(Context& ctx, const std::vector<JournalRow>& rows) {
  return with_store(ctx, [&](Connection& c) -> Result<std::uint64_t> {
    auto stmt = c.statement(kImport);
    if (!stmt) return fail(std::move(stmt).error());
    // IMMEDIATE: the write lock is taken (waiting out another writer) before the first read, so the transaction
    // never has to upgrade a read snapshot that another writer made stale.
    return in_transaction(c.db, "BEGIN IMMEDIATE", [&]() -> Result<std::uint64_t> {
      std::uint64_t inserted = 0;
      std::string tags_json;
      for (const JournalRow& row : rows) {
        // One buffer serves every row and is cleared before that row's tags are written into it.
        tags_json.clear();
        json::write_json(tags_json, row.tags);
        // Each row gets a fresh run, which resets the statement and its bindings at the end of the
        // iteration, before tags_json is changed for the next row.
        StatementRun run(**stmt, c.db);
        if (auto r = bind_journal_row(run, row.trade_key, row.note, tags_json, row.edited); !r) {
          return fail(std::move(r).error());
        }
        if (auto r = run.run(); !r) return fail(std::move(r).error());
        // Adds the rows that the last statement changed, so a row the insert skips adds nothing to
        // the count.
        inserted += static_cast<std::uint64_t>(sqlite3_changes64(c.db.get()));
      }
      // A failure on any row returns before COMMIT, so in_transaction rolls back every row
      // inserted so far.
      return inserted;
    });
  });
}

Result<void> store_series_append(Context& ctx, std::string_view series, std::string_view symbol, std::int64_t t_ms,
                                 std::string_view data) {
  return with_store(ctx, [&](Connection& c) -> Result<void> {
    auto stmt = c.statement(kAppend);
    if (!stmt) return fail(std::move(stmt).error());
    StatementRun run(**stmt, c.db);
    if (auto r = run.bind(1, series); !r) return r;
    if (auto r = run.bind(2, symbol); !r) return r;
    if (auto r = run.bind(3, t_ms); !r) return r;
    if (auto r = run.bind(4, data); !r) return r;
    return run.run();
  });
}

Result<std::vector<SeriesPoint>> store_series_range(Context& ctx, std::string_view series, std::string_view symbol,
                                                    std::int64_t from, std::int64_t to,
                                                    std::optional<std::int64_t> limit) {
  return with_store(ctx, [&](Connection& c) -> Result<std::vector<SeriesPoint>> {
    auto stmt = c.statement(kRange);
    if (!stmt) return fail(std::move(stmt).error());
    StatementRun run(**stmt, c.db);
    if (auto r = run.bind(1, series); !r) return fail(std::move(r).error());
    if (auto r = run.bind(2, symbol); !r) return fail(std::move(r).error());
    if (auto r = run.bind(3, from); !r) return fail(std::move(r).error());
    if (auto r = run.bind(4, to); !r) return fail(std::move(r).error());
    // An absent limit binds kDefaultSeriesLimit (5000); a given value is bound as it is.
    if (auto r = run.bind(5, limit.value_or(kDefaultSeriesLimit)); !r) return fail(std::move(r).error());
    std::vector<SeriesPoint> points;
    while (true) {
      auto row = run.step();
      if (!row) return fail(std::move(row).error());
      if (!*row) return points;
      // Column 0 is read as the time and column 1 as the data; a row with other types fails the
      // whole call.
      if (auto ok = run.expect_type(0, SQLITE_INTEGER); !ok) return fail(std::move(ok).error());
      if (auto ok = run.expect_type(1, SQLITE_TEXT); !ok) return fail(std::move(ok).error());
      points.push_back(SeriesPoint{run.column_int(0), run.column_text(1)});
    }
  });
}

Result<std::uint64_t> store_series_prune(Context& ctx, std::string_view series, std::int64_t before) {
  return with_store(ctx, [&](Connection& c) -> Result<std::uint64_t> {
    auto stmt = c.statement(kPrune);
    if (!stmt) return fail(std::move(stmt).error());
    StatementRun run(**stmt, c.db);
    if (auto r = run.bind(1, series); !r) return fail(std::move(r).error());
    if (auto r = run.bind(2, before); !r) return fail(std::move(r).error());
    if (auto r = run.run(); !r) return fail(std::move(r).error());
    // The count is read while the store lock is still held, so it counts this delete and not
    // another caller's.
    return static_cast<std::uint64_t>(sqlite3_changes64(c.db.get()));
  });
}

}  // namespace dk
