#pragma once
// Thin ownership over the sqlite3 C API: a connection, a prepared statement, and one run of a statement that
// always leaves it reset for the next. Errors are SQLite's own message texts.
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.hpp"

namespace dk {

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

  static Result<SqliteDb> open(const std::string& path, int flags);

  // Runs one or more statements, ignoring any rows.
  Result<void> exec(const char* sql);
  // Prepares one statement; `persistent` for statements kept for the connection's life.
  Result<SqliteStatement> prepare(std::string_view sql, bool persistent);
  // The first column of the first row of `sql` as an integer.
  Result<std::int64_t> query_int(const char* sql);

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
