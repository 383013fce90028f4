#pragma once
// Reads the template id of a received frame before its type is known, so the frame can be routed or dropped.
#include <cstdint>
#include <optional>
#include <string_view>

#include "rithmic/schema.hpp"

namespace dk::rithmic {

// The view of any frame before its type is known: only template_id, every other field skipped.
struct TemplateStub {
  std::int32_t template_id = 0;
};
template <>
struct Schema<TemplateStub> {
  static constexpr std::string_view kName = "TemplateStub";
  static constexpr auto kFields = FieldTable{DK_RITHMIC_FIELD(TemplateStub, template_id, 154467)};
};

// The template id of the payload (0 when it has none, which no receiver handles), or nothing when the payload does
// not decode as a TemplateStub. Walks keys and lengths only; skipped texts are not checked.
std::optional<std::int32_t> peek_template_id(std::string_view payload);

}  // namespace dk::rithmic
