#pragma once
// Thin ownership over the sqlite3 C API: a connection, a prepared statement, and one run of a statement that
// always leaves it reset for the next. SQL is compile-time text only (values go in as bound parameters), file names
// are never read as URIs, and a connection waits briefly for another's lock. Errors are SQLite's own message texts.
#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"

namespace dk {

// SQL text fixed at compile time: a string literal or a constexpr constant. The constructor is consteval, so text
// built at run time (from a peer, a file or the page) cannot become a statement; such values are bound instead.
class SqlText {
 public:
  consteval SqlText(const char* text) : text_(text), size_(std::char_traits<char>::length(text)) {}

  const char* c_str() const noexcept { return text_; }
  std::string_view view() const noexcept { return {text_, size_}; }

 private:
  const char* text_;
  std::size_t size_;
};

// How long a connection waits for a lock another connection (or process) holds before it fails with "database is
// locked": long enough for the other side's short write, short enough that a stuck peer is reported.
inline constexpr int kSqliteBusyTimeoutMs = 3000;

class SqliteStatement {
 public:
  SqliteStatement() = default;
  explicit SqliteStatement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  SqliteStatement(SqliteStatement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  SqliteStatement& operator=(SqliteStatement&& other) noexcept {
    std::swap(stmt_, other.stmt_);
    return *this;
  }
  ~SqliteStatement() { sqlite3_finalize(stmt_); }

  sqlite3_stmt* get() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

class SqliteDb {
 public:
  SqliteDb() = default;
  SqliteDb(SqliteDb&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  SqliteDb& operator=(SqliteDb&& other) noexcept {
    std::swap(db_, other.db_);
    return *this;
  }
  ~SqliteDb() { sqlite3_close_v2(db_); }

  // Opens the file at `path` as a plain file name, never as a "file:" URI (SQLITE_OPEN_URI is dropped from
  // `flags`, and a name that would read as a URI is opened as the relative path it also is), with the busy time-out
  // set. One attempt: a failure is returned, not retried.
  static Result<SqliteDb> open(const std::string& path, int flags);

  // Runs one or more statements, ignoring any rows.
  Result<void> exec(SqlText sql);
  // Prepares one statement; `persistent` for statements kept for the connection's life.
  Result<SqliteStatement> prepare(SqlText sql, bool persistent);
  // The first column of the first row of `sql` as an integer.
  Result<std::int64_t> query_int(SqlText sql);

  std::string error() const { return sqlite3_errmsg(db_); }
  sqlite3* get() const { return db_; }

 private:
  explicit SqliteDb(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// One run of a prepared statement: bind, step, read columns. Resets the statement and its bindings on the way out,
// so a cached statement never carries a previous caller's state. Bound texts must outlive the run.
class StatementRun {
 public:
  StatementRun(const SqliteStatement& stmt, const SqliteDb& db) : stmt_(stmt.get()), db_(db.get()) {}
  StatementRun(const StatementRun&) = delete;
  StatementRun& operator=(const StatementRun&) = delete;
  ~StatementRun() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

  Result<void> bind(int index, std::string_view text);
  Result<void> bind(int index, std::int64_t value);
  // True when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps to the end, ignoring any rows.
  Result<void> run();

  int column_type(int index) const { return sqlite3_column_type(stmt_, index); }
  std::int64_t column_int(int index) const { return sqlite3_column_int64(stmt_, index); }
  std::string column_text(int index) const;
  // "invalid column type {Type} at index {i} ({name})" when the column does not hold `type`.
  Result<void> expect_type(int index, int type) const;

 private:
  Result<void> check(int code) const;

  sqlite3_stmt* stmt_;
  sqlite3* db_;
};

}  // namespace dk
