/*
 * Holds the store's schema text and the SQL statements the store code binds. The journal table is
 * keyed by trade_key and has save, delete, import and read-all statements. The series table is
 * keyed by (series, symbol, t_ms) and has append, range and prune statements. Parameters are
 * numbered ?1 to ?5, so one bound value can appear twice, as in the SET clauses of the upserts.
 */
#pragma once
// Schema version 1 of the store and the statements run against it.
namespace dk::store_sql {

inline constexpr int kSchemaVersion = 1;

inline constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS journal (\n"
    "    trade_key TEXT PRIMARY KEY,\n"
    "    note      TEXT NOT NULL,\n"
    "    tags      TEXT NOT NULL, -- JSON array; tags are read as a set, never joined in SQL\n"
    "    edited    INTEGER NOT NULL\n"
    "    );\n"
    "    -- Generic append-only series, so a new recorder (GEX today, whatever follows) needs no\n"
    "    -- schema change: one row per (series, symbol, timestamp) with a JSON payload.\n"
    "    CREATE TABLE IF NOT EXISTS series (\n"
    "    series TEXT NOT NULL,\n"
    "    symbol TEXT NOT NULL,\n"
    "    t_ms   INTEGER NOT NULL,\n"
    "    data   TEXT NOT NULL,\n"
    "    PRIMARY KEY (series, symbol, t_ms)\n"
    "    ) WITHOUT ROWID;\n"
    "    CREATE INDEX IF NOT EXISTS series_range ON series(series, symbol, t_ms);\n";

inline constexpr const char* kJournalAll = "SELECT trade_key, note, tags, edited FROM journal";
inline constexpr const char* kJournalDelete = "DELETE FROM journal WHERE trade_key = ?1";
// A save whose trade_key already exists overwrites note, tags and edited in place. The UPDATE
// reuses ?2 to ?4, so the caller binds each value only once.
inline constexpr const char* kJournalSave =
    "INSERT INTO journal (trade_key, note, tags, edited) VALUES (?1, ?2, ?3, ?4)\n"
    "ON CONFLICT(trade_key) DO UPDATE SET note = ?2, tags = ?3, edited = ?4";
// An import never replaces anything: a row whose trade_key already exists is skipped. Importing
// the same rows again leaves notes edited since then unchanged.
inline constexpr const char* kJournalImport =
    "INSERT OR IGNORE INTO journal (trade_key, note, tags, edited) VALUES (?1, ?2, ?3, ?4)";
// A second payload at the same (series, symbol, t_ms) replaces the first instead of failing on the
// primary key.
inline constexpr const char* kSeriesAppend =
    "INSERT INTO series (series, symbol, t_ms, data) VALUES (?1, ?2, ?3, ?4)\n"
    "ON CONFLICT(series, symbol, t_ms) DO UPDATE SET data = ?4";
// Both bounds are inclusive. For example, from 1000 to 2000 returns the rows at 1000 and at 2000,
// oldest first, and at most ?5 rows.
inline constexpr const char* kSeriesRange =
    "SELECT t_ms, data FROM series\n"
    "WHERE series = ?1 AND symbol = ?2 AND t_ms >= ?3 AND t_ms <= ?4\n"
    "ORDER BY t_ms LIMIT ?5";
// Deletes old rows for every symbol of the series. The bound is exclusive, so a row at exactly ?2
// is kept.
inline constexpr const char* kSeriesPrune = "DELETE FROM series WHERE series = ?1 AND t_ms < ?2";

}  // namespace dk::store_sql
