/*
 * Wraps the sqlite3 calls behind SqliteDb and StatementRun, turning each non-OK code into a failed
 * Result that carries SQLite's message. A connection is opened with extended result codes and the
 * busy time-out. Statements are prepared from SqlText by byte length. A StatementRun binds, steps
 * and reads the columns of one prepared statement, and it reports errors from the connection it
 * was built with.
 */
#include "store/sqlite.hpp"

#include <fmt/format.h>

namespace dk {

Result<SqliteDb> SqliteDb::open(const std::string& path, int flags) {
  // Builds of SQLite with URI names on by default (Debian's) read a name starting with "file:" as a URI even
  // without SQLITE_OPEN_URI; "./" keeps it the file it names.
  const std::string name = path.starts_with("file:") ? "./" + path : path;
  sqlite3* raw = nullptr;
  const int code = sqlite3_open_v2(name.c_str(), &raw, flags & ~SQLITE_OPEN_URI, nullptr);
  // The handle is wrapped before the code is checked, so one that SQLite allocated on a failed
  // open is still closed when db leaves scope; its message is read before that.
  SqliteDb db(raw);
  if (code != SQLITE_OK) {
    // Without a handle there is no connection message, so the text comes from the code alone.
    if (raw == nullptr) return fail(sqlite3_errstr(code));
    return fail(db.error());
  }
  // The busy time-out makes a lock held by another connection be waited out for up to
  // kSqliteBusyTimeoutMs before the call fails.
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kSqliteBusyTimeoutMs);
  return db;
}

Result<void> SqliteDb::exec(SqlText sql) {
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return fail(error());
  return {};
}

Result<SqliteStatement> SqliteDb::prepare(SqlText sql, bool persistent) {
  sqlite3_stmt* stmt = nullptr;
  const unsigned flags = persistent ? SQLITE_PREPARE_PERSISTENT : 0;
  const std::string_view text = sql.view();
  // The byte length spares SQLite a scan for the terminator; only the first statement of the text
  // is prepared, and any tail is ignored.
  if (sqlite3_prepare_v3(db_, text.data(), static_cast<int>(text.size()), flags, &stmt, nullptr) != SQLITE_OK) {
    return fail(error());
  }
  return SqliteStatement(stmt);
}

Result<std::int64_t> SqliteDb::query_int(SqlText sql) {
  auto stmt = prepare(sql, false);
  if (!stmt) return fail(std::move(stmt).error());
  // The run is destroyed before stmt, so the statement is reset before it is finalized.
  StatementRun run(*stmt, *this);
  auto row = run.step();
  if (!row) return fail(std::move(row).error());
  // A query with no rows yields 0, the same as a first column of 0 or NULL, which column_int reads
  // as 0.
  return *row ? run.column_int(0) : 0;
}

Result<void> StatementRun::check(int code) const {
  if (code != SQLITE_OK) return fail(sqlite3_errmsg(db_));
  return {};
}

Result<void> StatementRun::bind(int index, std::string_view text) {
  // A null pointer would bind SQL NULL; an empty text must stay an empty text.
  const char* data = text.data() != nullptr ? text.data() : "";
  // SQLITE_STATIC tells SQLite not to copy the bytes; the pointer is read again at each step.
  return check(sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8));
}

Result<void> StatementRun::bind(int index, std::int64_t value) { return check(sqlite3_bind_int64(stmt_, index, value)); }

Result<bool> StatementRun::step() {
  const int code = sqlite3_step(stmt_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  // Any other code, such as busy after the time-out or a constraint failure, becomes an error with
  // the connection's message.
  return fail(sqlite3_errmsg(db_));
}

Result<void> StatementRun::run() {
  while (true) {
    auto row = step();
    if (!row) return fail(std::move(row).error());
    // Stops at SQLITE_DONE; rows before it are stepped over unread.
    if (!*row) return {};
  }
}

std::string StatementRun::column_text(int index) const {
  // The text is fetched before its byte count, so the count measures that UTF-8 text; a NULL
  // column gives an empty string.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  const int size = sqlite3_column_bytes(stmt_, index);
  return text == nullptr ? std::string() : std::string(text, static_cast<std::size_t>(size));
}

Result<void> StatementRun::expect_type(int index, int type) const {
  const int actual = sqlite3_column_type(stmt_, index);
  if (actual == type) return {};
  auto name = [](int t) -> std::string_view {
    switch (t) {
      case SQLITE_INTEGER: return "Integer";
      case SQLITE_FLOAT: return "Real";
      case SQLITE_TEXT: return "Text";
      case SQLITE_BLOB: return "Blob";
      default: return "Null";
    }
  };
  return fail(fmt::format("invalid column type {} at index {} ({})", name(actual), index,
                          sqlite3_column_name(stmt_, index)));
}

}  // namespace dk
