#include "rithmic/template_peek.hpp"

#include "rithmic/codec.hpp"

namespace dk::rithmic {

std::optional<std::int32_t> peek_template_id(std::string_view payload) {
  const auto* begin = reinterpret_cast<const std::uint8_t*>(payload.data());
  DecodeState state{begin, begin + payload.size()};
  TemplateStub stub;
  std::size_t failed_field;
  if (!detail::decode_fields(state, stub, failed_field)) return std::nullopt;
  return stub.template_id;
}

}  // namespace dk::rithmic
