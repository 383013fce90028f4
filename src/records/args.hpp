#pragma once
// Reading an optional whole-number argument straight out of a command's argument object.
#include <cstdint>
#include <optional>
#include <string_view>

#include "records/codec.hpp"

namespace dk {

// Absent or null gives none; otherwise the value must be an integer from 0 to 4294967295.
inline Result<std::optional<std::uint32_t>> json_read_optional_u32(const json::Value& args, std::string_view key) {
  const json::Value* v = args.find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::uint32_t>();
  auto n = json::read_value<std::uint32_t>(*v);
  if (!n) return fail(n.error());
  return std::optional<std::uint32_t>(*n);
}

}  // namespace dk
