#pragma once
// The COMPACT form of dxlink feed data: field layouts per event type (from the set-up, changed by FEED_CONFIG),
// the cutting of a FEED_DATA message into rows, and the value rules the row readers share.
#include <cstddef>
#include <cstdint>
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

// One (type, values) pair of a FEED_DATA message whose type has a non-empty layout.
struct DxBatch {
  std::string_view type;
  const std::vector<std::string>* fields = nullptr;
  const json::Value::Array* values = nullptr;
  std::size_t rows() const { return values->size() / fields->size(); }
  const json::Value* at(std::size_t row, std::optional<std::size_t> field) const {
    return field ? &(*values)[row * fields->size() + *field] : nullptr;
  }
};

// Every (type, values) pair of "data", in order; pairs of unknown types, empty layouts or without a value array
// are left out. A non-text type counts as the empty name.
std::vector<DxBatch> dxlink_batches(const DxLayouts& layouts, const json::Value& message);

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
double dx_number(const json::Value* value);
// A row value's text when it is a JSON string.
const std::string* dx_text(const json::Value* value);

}  // namespace dk
