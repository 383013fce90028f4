#include "rithmic/codec.hpp"

#include <array>

namespace dk::rithmic::detail {

bool skip_field(DecodeState& state, WireType wire_type, std::uint32_t number) {
  // Numbers of the groups being skipped; the field in hand lies one level below the innermost of them.
  std::array<std::uint32_t, kMaxSkipDepth> open_groups;
  std::size_t depth = 0;
  for (;;) {
    if (wire_type == WireType::end_group) {
      if (depth == 0 || open_groups[depth - 1] != number) return state.fail(DecodeFault::unexpected_end_group);
      --depth;
    } else {
      if (depth + 1 > kMaxSkipDepth) return state.fail(DecodeFault::recursion_limit);
      switch (wire_type) {
        case WireType::varint: {
          std::uint64_t ignored;
          if (!read_varint(state.p, state.end, ignored)) return state.fail(DecodeFault::invalid_varint);
          break;
        }
        case WireType::sixty_four_bit:
          if (state.remaining() < 8) return state.fail(DecodeFault::buffer_underflow);
          state.p += 8;
          break;
        case WireType::thirty_two_bit:
          if (state.remaining() < 4) return state.fail(DecodeFault::buffer_underflow);
          state.p += 4;
          break;
        case WireType::length_delimited: {
          std::uint64_t length;
          if (!read_varint(state.p, state.end, length)) return state.fail(DecodeFault::invalid_varint);
          if (length > state.remaining()) return state.fail(DecodeFault::buffer_underflow);
          state.p += length;
          break;
        }
        case WireType::start_group:
          open_groups[depth++] = number;
          break;
        case WireType::end_group:
          break;  // handled above
      }
    }
    if (depth == 0) return true;
    if (!read_key(state, number, wire_type)) return false;
  }
}

}  // namespace dk::rithmic::detail
