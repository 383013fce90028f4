#pragma once
// The cursor of one decode and the first fault it met; the error text is built only once a decode has failed.
#include <cstdint>
#include <string>
#include <string_view>

#include "rithmic/wire.hpp"

namespace dk::rithmic {

enum class DecodeFault : std::uint8_t {
  none,
  invalid_varint,
  buffer_underflow,
  delimited_length_exceeded,
  invalid_utf8,
  wrong_wire_type,
  invalid_key,
  invalid_wire_type_value,
  invalid_tag,
  unexpected_end_group,
  recursion_limit,
};

using Cursor = const std::uint8_t*;

// Readers take the position to read at and return the position after what they read, or nullptr after recording
// the fault here.
struct DecodeState {
  const std::uint8_t* end;
  DecodeFault fault = DecodeFault::none;
  std::uint64_t value = 0;  // the key or the wire type number that was refused
  WireType received = WireType::varint;
  WireType expected = WireType::varint;

  std::size_t left(Cursor p) const { return static_cast<std::size_t>(end - p); }

  Cursor fail(DecodeFault what) {
    fault = what;
    return nullptr;
  }
  Cursor fail_wire_type(WireType got, WireType want) {
    received = got;
    expected = want;
    return fail(DecodeFault::wrong_wire_type);
  }
};

// "failed to decode Protobuf message: [{message}.{field}: ]{description}"; `field` empty when the fault lies in a
// key or in a skipped unknown field.
std::string decode_error_text(const DecodeState& state, std::string_view message, std::string_view field);

}  // namespace dk::rithmic
