/*
 * Turns the fault recorded in a DecodeState into the text of a failed decode. describe gives one
 * phrase per fault, using the refused value or wire types the state kept. decode_error_text adds
 * the message and field names only when the fault lies in a known field.
 */
#include "rithmic/decode_state.hpp"

#include <fmt/format.h>

namespace dk::rithmic {
namespace {

std::string describe(const DecodeState& state) {
  switch (state.fault) {
    case DecodeFault::none: return "no error";
    case DecodeFault::invalid_varint: return "invalid varint";
    case DecodeFault::buffer_underflow: return "buffer underflow";
    case DecodeFault::delimited_length_exceeded: return "delimited length exceeded";
    case DecodeFault::invalid_utf8: return "invalid string value: data is not UTF-8 encoded";
    case DecodeFault::wrong_wire_type:
      return fmt::format("invalid wire type: {} (expected {})", wire_type_name(state.received),
                         wire_type_name(state.expected));
    case DecodeFault::invalid_key: return fmt::format("invalid key value: {}", state.value);
    case DecodeFault::invalid_wire_type_value: return fmt::format("invalid wire type value: {}", state.value);
    case DecodeFault::invalid_tag: return "invalid tag value: 0";
    case DecodeFault::unexpected_end_group: return "unexpected end group tag";
    case DecodeFault::recursion_limit: return "recursion limit reached";
  }
  // Reached only for a fault value outside the enumerators, since each enumerator returns inside
  // the switch.
  return "unknown error";
}

}  // namespace

std::string decode_error_text(const DecodeState& state, std::string_view message, std::string_view field) {
  // An empty field means the fault lay in a key or a skipped unknown field, so the message name is
  // left out too.
  if (field.empty()) return fmt::format("failed to decode Protobuf message: {}", describe(state));
  return fmt::format("failed to decode Protobuf message: {}.{}: {}", message, field, describe(state));
}

}  // namespace dk::rithmic
