#include "rithmic/codec.hpp"

#include <array>

namespace dk::rithmic::detail {

Cursor skip_group(Cursor p, DecodeState& state, std::uint32_t number) {
  std::array<std::uint32_t, kMaxSkipDepth> open_groups;  // numbers of the groups being skipped, outermost first
  open_groups[0] = number;
  std::size_t depth = 1;
  for (;;) {
    WireType wire_type;
    p = read_key(p, state, number, wire_type);
    if (!p) return p;
    if (wire_type == WireType::end_group) {
      if (open_groups[depth - 1] != number) return state.fail(DecodeFault::unexpected_end_group);
      if (--depth == 0) return p;
      continue;
    }
    if (depth + 1 > kMaxSkipDepth) return state.fail(DecodeFault::recursion_limit);  // this field's level
    if (wire_type == WireType::start_group) {
      open_groups[depth++] = number;
      continue;
    }
    p = skip_field(p, state, wire_type, number);
    if (!p) return p;
  }
}

}  // namespace dk::rithmic::detail
