#include "rithmic/template_peek.hpp"

#include <bit>
#include <cstring>

#include "rithmic/codec.hpp"

namespace dk::rithmic {
namespace {

constexpr std::uint32_t kTemplateIdNumber = 154467;

// Skips a varint without computing it: with eight bytes in reach, the first byte whose high bit is clear ends it.
inline Cursor skip_varint(Cursor p, DecodeState& state) {
  if (state.left(p) >= 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, p, sizeof chunk);
    const std::uint64_t stops = ~chunk & 0x8080808080808080ULL;
    if (stops != 0) return p + (std::countr_zero(stops) >> 3) + 1;
  }
  std::uint64_t ignored;
  p = read_varint(p, state.end, ignored);
  return p ? p : state.fail(DecodeFault::invalid_varint);
}

}  // namespace

// The same walk as decoding a TemplateStub, made cheap for the common frame: a key equal byte for byte to the one
// before it (the elements of a list) is not decoded again, and skipped varints are not computed.
std::optional<std::int32_t> peek_template_id(std::string_view payload) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(payload.data());
  DecodeState state{p + payload.size()};
  std::int32_t template_id = 0;
  std::uint32_t number = 0;
  WireType wire_type = WireType::varint;
  std::uint64_t last_key_bytes = 0;  // the previous key as it was written, when it was short
  std::uint64_t last_key_mask = 0;
  std::size_t last_key_size = 0;
  while (p < state.end) {
    std::uint64_t ahead = 0;
    std::size_t key_size = 0;
    if (state.left(p) >= 8) {
      std::memcpy(&ahead, p, sizeof ahead);
      if (last_key_size != 0 && (ahead & last_key_mask) == last_key_bytes) {
        key_size = last_key_size;  // the next element of a list: same key, same field
      }
    }
    if (key_size != 0) {
      p += key_size;
    } else {
      const Cursor key_start = p;
      p = detail::read_key(p, state, number, wire_type);
      if (!p) return std::nullopt;
      last_key_size = static_cast<std::size_t>(p - key_start);
      if (last_key_size < 8 && state.left(key_start) >= 8) {
        last_key_mask = (std::uint64_t{1} << (8 * last_key_size)) - 1;
        last_key_bytes = ahead & last_key_mask;
      } else {
        last_key_size = 0;
      }
    }
    if (number == kTemplateIdNumber) {
      if (wire_type != WireType::varint) return std::nullopt;
      std::uint64_t raw;
      p = read_varint(p, state.end, raw);
      if (!p) return std::nullopt;
      template_id = static_cast<std::int32_t>(raw);
    } else if (wire_type == WireType::varint) {
      p = skip_varint(p, state);
    } else {
      p = detail::skip_field(p, state, wire_type, number);
    }
    if (!p) return std::nullopt;
  }
  return template_id;
}

}  // namespace dk::rithmic
