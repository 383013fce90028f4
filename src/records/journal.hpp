#pragma once
// Rows of the local trade journal and series store.
#include <cstdint>
#include <string>
#include <vector>

#include "records/codec.hpp"

namespace dk {

// One journal entry per trade key; edited is the page's clock in Unix milliseconds.
struct JournalRow {
  std::string trade_key;
  std::string note;
  std::vector<std::string> tags;
  std::int64_t edited = 0;
};
constexpr auto describe_record(const JournalRow*) {
  return json::record<JournalRow>("JournalRow", json::field("trade_key", &JournalRow::trade_key),
                                  json::field("note", &JournalRow::note), json::field("tags", &JournalRow::tags),
                                  json::field("edited", &JournalRow::edited));
}

inline Result<std::vector<JournalRow>> json_read_journal_row_list(const json::Value& v) {
  return json::read_value<std::vector<JournalRow>>(v);
}
inline std::string json_write_journal_list(const std::vector<JournalRow>& rows) { return json::to_json(rows); }

// One stored point of a series; data is the stored payload text, written as a JSON string (not embedded).
struct SeriesPoint {
  std::int64_t t_ms = 0;
  std::string data;
};
constexpr auto describe_record(const SeriesPoint*) {
  return json::record<SeriesPoint>("SeriesPoint", json::field("t_ms", &SeriesPoint::t_ms),
                                   json::field("data", &SeriesPoint::data));
}
inline std::string json_write_series_list(const std::vector<SeriesPoint>& points) { return json::to_json(points); }

}  // namespace dk
