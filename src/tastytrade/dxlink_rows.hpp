#pragma once
// The COMPACT form of dxlink feed data: field layouts per event type (from the set-up, changed by FEED_CONFIG),
// the cutting of a FEED_DATA message into rows, and the value rules the row readers share.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records/json_value.hpp"

namespace dk {

using DxLayouts = std::unordered_map<std::string, std::vector<std::string>>;

// Position of the first field equal to `name`, byte for byte.
std::optional<std::size_t> dxlink_field_index(const std::vector<std::string>& fields, std::string_view name);

// FEED_CONFIG: every member of "eventFields" whose value is an array becomes that type's layout (its text elements).
void dxlink_update_layouts(DxLayouts& layouts, const json::Value& message);

// One value of a row: a number, a text, or anything else (read as absent). Texts point into the message or into
// the feed's own copies of texts that held escapes.
struct DxCell {
  json::Kind kind = json::Kind::Null;
  double number = 0;
  std::string_view text;
};

// The pairs of a FEED_DATA message's "data", read in one pass without a tree: (type name, flat values). Valid
// while the message text lives.
struct DxFeed {
  struct Pair {
    std::string type;  // a non-text name counts as empty
    std::size_t first = 0;  // its values are cells[first, first + count)
    std::size_t count = 0;
  };
  std::vector<Pair> pairs;
  std::vector<DxCell> cells;
  std::deque<std::string> unescaped;
};

// The message's "type" and, for any message with a "data" array, its pairs (elements that do not form a pair
// with a value array are left out). None when the text is not a JSON object.
struct DxIncoming {
  std::string type;
  DxFeed feed;
};
// The result refers into `text`, which must outlive it.
std::optional<DxIncoming> dxlink_read_incoming(std::string_view text);

// One (type, values) pair of a FEED_DATA message whose type has a non-empty layout.
struct DxBatch {
  std::string_view type;
  const std::vector<std::string>* fields = nullptr;
  const DxCell* values = nullptr;
  std::size_t count = 0;
  std::size_t rows() const { return count / fields->size(); }
  const DxCell* at(std::size_t row, std::optional<std::size_t> field) const {
    return field ? &values[row * fields->size() + *field] : nullptr;
  }
};

// Every pair of the feed whose type has a non-empty layout, in order.
std::vector<DxBatch> dxlink_batches(const DxLayouts& layouts, const DxFeed& feed);

// The message's "type" text, or empty.
std::string_view dxlink_type(const json::Value& message);
// A member's text, or none.
const std::string* dxlink_text(const json::Value& message, std::string_view key);

// x when finite and > 0, else the fallback.
double positive_or(double x, double fallback);
// x when finite and >= 0, else 0.
double non_negative_or_zero(double x);
// Milliseconds to whole seconds toward zero, saturating; NaN gives 0.
std::int64_t ms_to_seconds(double ms);
// A row value's number (json_number_or_text; absent reads 0).
double dx_number(const DxCell* value);
// A row value's text when it is a JSON string.
const std::string_view* dx_text(const DxCell* value);

}  // namespace dk
