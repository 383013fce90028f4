/*
 * Cuts dxlink COMPACT feed messages into typed rows without building a JSON tree, and holds the
 * value rules the row readers share. dxlink_read_incoming streams through a message with
 * json::Reader. It keeps the "type" and flattens every (name, value array) pair of "data" into one
 * shared cell vector. dxlink_batches then joins each pair to its layout from
 * dxlink_update_layouts, so a batch's rows are slices of that vector. Cell texts point into the
 * message text or into the feed's deque of copies, so the text, the DxFeed and the layouts must
 * all stay unchanged while any batch is used.
 */
#include "tastytrade/dxlink_rows.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "records/json_reader.hpp"
#include "records/number_or_text.hpp"

namespace dk {

// Linear scan that returns the first match, so a duplicated name yields its earlier position; an
// empty list yields none.
std::optional<std::size_t> dxlink_field_index(const std::vector<std::string>& fields, std::string_view name) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i] == name) return i;
  }
  return std::nullopt;
}

void dxlink_update_layouts(DxLayouts& layouts, const json::Value& message) {
  // A non-object message or a missing or non-object "eventFields" leaves every layout unchanged.
  // Types that are not mentioned keep their earlier layout.
  const json::Value* fields = message.is_object() ? message.find("eventFields") : nullptr;
  if (fields == nullptr || !fields->is_object()) return;
  for (const auto& [type, list] : fields->as_object()) {
    // A type whose value is an array replaces its layout wholesale. Non-text elements are dropped,
    // so ["a",1,"b"] gives {a,b}. An empty array gives an empty layout, which dxlink_batches
    // skips.
    if (list.kind() != json::Kind::Array) continue;
    std::vector<std::string> names;
    for (const json::Value& name : list.as_array()) {
      if (name.kind() == json::Kind::String) names.push_back(name.as_string());
    }
    layouts[type] = std::move(names);
  }
}

namespace {

// A value array's elements as cells.
bool read_cells(json::Reader& in, std::string_view text, std::vector<DxCell>& out, DxFeed& feed) {
  // Every element adds exactly one cell, so row positions stay aligned. An object, array, bool or
  // null is skipped but still leaves a cell with its kind and reads as absent.
  if (!in.begin_array()) return false;
  for (;;) {
    bool more = false;
    if (!in.next_element(more)) return false;
    if (!more) return true;
    json::Kind kind;
    if (!in.peek(kind)) return false;
    DxCell& cell = out.emplace_back();
    cell.kind = kind;
    if (kind == json::Kind::Number) {
      json::Number n;
      if (!in.read_number(n)) return false;
      cell.number = n.as_f64();
    } else if (kind == json::Kind::String) {
      std::string_view view;
      if (!in.read_string_view(view)) return false;
      // A view into the scratch buffer (the text held escapes) is copied; one into the message is kept.
      const bool inside = view.data() >= text.data() && view.data() + view.size() <= text.data() + text.size();
      // A deque keeps its earlier strings in place on emplace_back, so views already handed to
      // earlier cells stay valid.
      cell.text = inside ? view : std::string_view(feed.unescaped.emplace_back(view));
    } else if (!in.skip_value()) {
      return false;
    }
  }
}

// Elements alternate name, value. A trailing name without a value records nothing. For example,
// ["Quote",[..],"Trade",5,"Greeks",[..]] yields pairs for Quote and Greeks only.
bool read_data(json::Reader& in, std::string_view text, DxFeed& feed) {
  if (!in.begin_array()) return false;
  std::string name;
  bool have_name = false;
  // No pair holds more values than the message has commas plus one.
  const std::size_t most = static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1;
  for (;;) {
    bool more = false;
    if (!in.next_element(more)) return false;
    if (!more) return true;
    json::Kind kind;
    if (!in.peek(kind)) return false;
    // The name slot. A non-text name is skipped and leaves the name empty; such a pair can only
    // match a layout stored under the empty type.
    if (!have_name) {
      name.clear();
      if (kind == json::Kind::String) {
        if (!in.read_string(name)) return false;
      } else if (!in.skip_value()) {
        return false;
      }
      have_name = true;
      continue;
    }
    have_name = false;
    // A non-array value drops its pair, and the next element is read as a name again.
    if (kind != json::Kind::Array) {
      if (!in.skip_value()) return false;
      continue;
    }
    // This reserves only on the first value array, because clear() in dxlink_read_incoming keeps
    // the capacity already reserved.
    if (feed.cells.capacity() == 0) feed.cells.reserve(most);
    DxFeed::Pair& pair = feed.pairs.emplace_back();
    pair.type = name;
    // first is taken before the cells are read and count after, so a pair covers exactly the cells
    // its array added.
    pair.first = feed.cells.size();
    if (!read_cells(in, text, feed.cells, feed)) return false;
    pair.count = feed.cells.size() - pair.first;
  }
}

}  // namespace

// Any syntax error anywhere in the text gives none, even after "type" was read. Unknown keys are
// skipped.
std::optional<DxIncoming> dxlink_read_incoming(std::string_view text) {
  json::Reader in(text);
  DxIncoming out;
  json::Kind top;
  if (!in.peek(top) || top != json::Kind::Object || !in.begin_object()) return std::nullopt;
  bool seen_type = false, seen_data = false;
  for (;;) {
    std::string_view key;
    bool more = false;
    if (!in.next_key(key, more)) return std::nullopt;
    if (!more) break;
    if (!in.colon()) return std::nullopt;
    json::Kind kind;
    if (!in.peek(kind)) return std::nullopt;
    // A repeated key: the last one counts, as in the tree.
    if (key == "type") {
      std::string type;
      // A non-text "type" counts as an empty type.
      if (kind == json::Kind::String) {
        if (!in.read_string(type)) return std::nullopt;
      } else if (!in.skip_value()) {
        return std::nullopt;
      }
      out.type = std::move(type);
      seen_type = true;
    } else if (key == "data" && kind == json::Kind::Array) {
      // A later "data" array replaces the pairs read from an earlier one.
      out.feed.pairs.clear();
      out.feed.cells.clear();
      if (!read_data(in, text, out.feed)) return std::nullopt;
      seen_data = true;
    } else {
      // A later non-array "data" also empties the feed, so the last "data" key decides.
      if (key == "data") {
        out.feed.pairs.clear();
        out.feed.cells.clear();
      }
      if (!in.skip_value()) return std::nullopt;
    }
  }
  // Text left after the closing brace rejects the whole message.
  if (!in.finish()) return std::nullopt;
  (void)seen_type;
  (void)seen_data;
  return out;
}

std::vector<DxBatch> dxlink_batches(const DxLayouts& layouts, const DxFeed& feed) {
  std::vector<DxBatch> out;
  for (const DxFeed::Pair& pair : feed.pairs) {
    auto layout = layouts.find(pair.type);
    // A missing or empty layout skips the pair, which also keeps DxBatch::rows from dividing by
    // zero.
    if (layout == layouts.end() || layout->second.empty()) continue;
    // rows() drops any leftover cells. For example, 7 cells over 3 fields give 2 rows, and the
    // seventh cell is unused.
    out.push_back(DxBatch{layout->first, &layout->second, feed.cells.data() + pair.first, pair.count});
  }
  return out;
}

std::string_view dxlink_type(const json::Value& message) {
  const std::string* type = dxlink_text(message, "type");
  // The view points into the message tree and is only valid while that tree lives.
  return type ? std::string_view(*type) : std::string_view();
}

const std::string* dxlink_text(const json::Value& message, std::string_view key) {
  if (!message.is_object()) return nullptr;
  const json::Value* v = message.find(key);
  return v != nullptr && v->kind() == json::Kind::String ? &v->as_string() : nullptr;
}

// NaN, infinities, zero and negatives all take the fallback.
double positive_or(double x, double fallback) { return std::isfinite(x) && x > 0 ? x : fallback; }

double non_negative_or_zero(double x) { return std::isfinite(x) && x >= 0 ? x : 0.0; }

std::int64_t ms_to_seconds(double ms) {
  if (std::isnan(ms)) return 0;
  // Truncation goes toward zero: -1500 ms gives -1 and 1999 ms gives 1.
  const double s = std::trunc(ms / 1000.0);
  constexpr double kTop = 9223372036854775808.0;  // 2^63
  // 2^63 is exact in a double, so s >= 2^63 saturates high and s < -2^63 saturates low. -2^63
  // itself converts exactly, and infinities land in these two branches.
  if (s >= kTop) return std::numeric_limits<std::int64_t>::max();
  if (s < -kTop) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(s);
}

double dx_number(const DxCell* value) {
  if (value == nullptr) return 0.0;
  if (value->kind == json::Kind::Number) return value->number;
  // A text that does not parse as a number reads as 0, and so do null and bool cells.
  if (value->kind == json::Kind::String) return number_from_text(value->text).value_or(0.0);
  return 0.0;
}

const std::string_view* dx_text(const DxCell* value) {
  // The result points at the cell's own view, so it lives as long as the cell does.
  return value != nullptr && value->kind == json::Kind::String ? &value->text : nullptr;
}

}  // namespace dk
