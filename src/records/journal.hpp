#pragma once
// Rows of the local trade journal.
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

}  // namespace dk
