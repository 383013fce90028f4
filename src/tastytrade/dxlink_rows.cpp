#include "tastytrade/dxlink_rows.hpp"

#include <cmath>
#include <limits>

#include "records/number_or_text.hpp"

namespace dk {

std::optional<std::size_t> dxlink_field_index(const std::vector<std::string>& fields, std::string_view name) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i] == name) return i;
  }
  return std::nullopt;
}

void dxlink_update_layouts(DxLayouts& layouts, const json::Value& message) {
  const json::Value* fields = message.is_object() ? message.find("eventFields") : nullptr;
  if (fields == nullptr || !fields->is_object()) return;
  for (const auto& [type, list] : fields->as_object()) {
    if (list.kind() != json::Kind::Array) continue;
    std::vector<std::string> names;
    for (const json::Value& name : list.as_array()) {
      if (name.kind() == json::Kind::String) names.push_back(name.as_string());
    }
    layouts[type] = std::move(names);
  }
}

std::vector<DxBatch> dxlink_batches(const DxLayouts& layouts, const json::Value& message) {
  std::vector<DxBatch> out;
  const json::Value* data = message.is_object() ? message.find("data") : nullptr;
  if (data == nullptr || data->kind() != json::Kind::Array) return out;
  const json::Value::Array& items = data->as_array();
  for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
    if (items[i + 1].kind() != json::Kind::Array) continue;
    std::string_view type = items[i].kind() == json::Kind::String ? std::string_view(items[i].as_string()) : "";
    auto layout = layouts.find(std::string(type));
    if (layout == layouts.end() || layout->second.empty()) continue;
    out.push_back(DxBatch{layout->first, &layout->second, &items[i + 1].as_array()});
  }
  return out;
}

std::string_view dxlink_type(const json::Value& message) {
  const std::string* type = dxlink_text(message, "type");
  return type ? std::string_view(*type) : std::string_view();
}

const std::string* dxlink_text(const json::Value& message, std::string_view key) {
  if (!message.is_object()) return nullptr;
  const json::Value* v = message.find(key);
  return v != nullptr && v->kind() == json::Kind::String ? &v->as_string() : nullptr;
}

double positive_or(double x, double fallback) { return std::isfinite(x) && x > 0 ? x : fallback; }

double non_negative_or_zero(double x) { return std::isfinite(x) && x >= 0 ? x : 0.0; }

std::int64_t ms_to_seconds(double ms) {
  if (std::isnan(ms)) return 0;
  const double s = std::trunc(ms / 1000.0);
  constexpr double kTop = 9223372036854775808.0;  // 2^63
  if (s >= kTop) return std::numeric_limits<std::int64_t>::max();
  if (s < -kTop) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(s);
}

double dx_number(const json::Value* value) { return json_number_or_text(value); }

const std::string* dx_text(const json::Value* value) {
  return value != nullptr && value->kind() == json::Kind::String ? &value->as_string() : nullptr;
}

}  // namespace dk
