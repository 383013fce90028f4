#pragma once
// Protobuf wire primitives of the Rithmic codec: wire types, varints, keys and fixed 64-bit values, read in place.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace dk::rithmic {

enum class WireType : std::uint8_t {
  varint = 0,
  sixty_four_bit = 1,
  length_delimited = 2,
  start_group = 3,
  end_group = 4,
  thirty_two_bit = 5,
};

// The names that decode errors give the wire types.
constexpr std::string_view wire_type_name(WireType type) {
  switch (type) {
    case WireType::varint: return "Varint";
    case WireType::sixty_four_bit: return "SixtyFourBit";
    case WireType::length_delimited: return "LengthDelimited";
    case WireType::start_group: return "StartGroup";
    case WireType::end_group: return "EndGroup";
    case WireType::thirty_two_bit: return "ThirtyTwoBit";
  }
  return "?";
}

inline constexpr std::size_t kMaxVarintSize = 10;

constexpr std::size_t varint_size(std::uint64_t value) {
  return value < 0x80 ? 1 : (static_cast<std::size_t>(std::bit_width(value)) + 6) / 7;
}

constexpr std::uint32_t make_key(std::uint32_t number, WireType type) {
  return (number << 3) | static_cast<std::uint32_t>(type);
}

inline std::uint8_t* write_varint(std::uint8_t* out, std::uint64_t value) {
  while (value >= 0x80) {
    *out++ = static_cast<std::uint8_t>(value | 0x80);
    value >>= 7;
  }
  *out++ = static_cast<std::uint8_t>(value);
  return out;
}

static_assert(std::endian::native == std::endian::little, "fixed 64-bit values are copied as little-endian bytes");

inline std::uint8_t* write_double(std::uint8_t* out, double value) {
  std::memcpy(out, &value, sizeof value);
  return out + sizeof value;
}

inline double load_double(const std::uint8_t* in) {
  double value;
  std::memcpy(&value, in, sizeof value);
  return value;
}

// Varint reading: at most ten bytes, the tenth 0 or 1. Each reader returns the position after the varint, or
// nullptr when it is longer, larger or cut short by `end`.

// With ten bytes in reach no byte needs a bounds check; written out so every shift is a constant.
[[gnu::always_inline]] inline const std::uint8_t* read_varint_unchecked(const std::uint8_t* p, std::uint64_t& out) {
  std::uint64_t byte = p[0];
  std::uint64_t value = byte & 0x7F;
  if (byte < 0x80) return out = value, p + 1;
  byte = p[1];
  value |= (byte & 0x7F) << 7;
  if (byte < 0x80) return out = value, p + 2;
  byte = p[2];
  value |= (byte & 0x7F) << 14;
  if (byte < 0x80) return out = value, p + 3;
  byte = p[3];
  value |= (byte & 0x7F) << 21;
  if (byte < 0x80) return out = value, p + 4;
  byte = p[4];
  value |= (byte & 0x7F) << 28;
  if (byte < 0x80) return out = value, p + 5;
  byte = p[5];
  value |= (byte & 0x7F) << 35;
  if (byte < 0x80) return out = value, p + 6;
  byte = p[6];
  value |= (byte & 0x7F) << 42;
  if (byte < 0x80) return out = value, p + 7;
  byte = p[7];
  value |= (byte & 0x7F) << 49;
  if (byte < 0x80) return out = value, p + 8;
  byte = p[8];
  value |= (byte & 0x7F) << 56;
  if (byte < 0x80) return out = value, p + 9;
  byte = p[9];
  if (byte > 1) return nullptr;
  return out = value | (byte << 63), p + 10;
}

inline const std::uint8_t* read_varint_bounded(const std::uint8_t* p, const std::uint8_t* end, std::uint64_t& out) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < kMaxVarintSize && p + i < end; ++i) {
    const std::uint64_t byte = p[i];
    if (i == kMaxVarintSize - 1 && byte > 1) return nullptr;
    value |= (byte & 0x7F) << (7 * i);
    if (byte < 0x80) {
      out = value;
      return p + i + 1;
    }
  }
  return nullptr;
}

[[gnu::always_inline]] inline const std::uint8_t* read_varint(const std::uint8_t* p, const std::uint8_t* end,
                                                              std::uint64_t& out) {
  if (p < end && *p < 0x80) {
    out = *p;
    return p + 1;
  }
  if (end - p >= static_cast<std::ptrdiff_t>(kMaxVarintSize)) return read_varint_unchecked(p, out);
  return read_varint_bounded(p, end, out);
}

}  // namespace dk::rithmic
