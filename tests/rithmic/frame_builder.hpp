/*
 * Each call appends encoded bytes to one growing string and returns the builder, so a payload is
 * written as a chain of calls in wire order. The low-level calls (varint, key, raw) can place any
 * bytes anywhere, and the field helpers combine them into well-formed fields. hex renders bytes
 * for readable comparisons.
 */
#pragma once
// Builds raw protobuf payloads field by field for tests, including malformed ones the encoder never produces.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace dk::rithmic::testing {

class FrameBuilder {
 public:
  // Writes a base-128 varint: seven value bits per byte, low bits first, with the high bit set on
  // every byte except the last. For example, 300 becomes AC 02.
  FrameBuilder& varint(std::uint64_t value) {
    while (value >= 0x80) {
      bytes_.push_back(static_cast<char>(value | 0x80));
      value >>= 7;
    }
    bytes_.push_back(static_cast<char>(value));
    return *this;
  }
  // The key is number << 3 | wire_type. Template id 154467 gives 1235736, which is written as 98
  // B6 4B. Nothing checks the range, so invalid wire types and oversized keys can be built on
  // purpose.
  FrameBuilder& key(std::uint64_t number, std::uint32_t wire_type) { return varint(number << 3 | wire_type); }
  // Copies the double's bytes in host order, which matches the little-endian fixed64 wire layout
  // on little-endian machines.
  FrameBuilder& fixed64(double value) {
    char raw[8];
    std::memcpy(raw, &value, 8);
    bytes_.append(raw, 8);
    return *this;
  }
  FrameBuilder& raw(std::string_view data) {
    bytes_.append(data);
    return *this;
  }
  // Writes a length prefix followed by the bytes. Text fields and packed runs both use this
  // layout.
  FrameBuilder& text(std::string_view value) { return varint(value.size()).raw(value); }

  FrameBuilder& int_field(std::uint32_t number, std::int64_t value) {
    // A negative value is written as its 64-bit two's complement and takes ten bytes.
    return key(number, 0).varint(static_cast<std::uint64_t>(value));
  }
  FrameBuilder& double_field(std::uint32_t number, double value) { return key(number, 1).fixed64(value); }
  FrameBuilder& text_field(std::uint32_t number, std::string_view value) { return key(number, 2).text(value); }
  FrameBuilder& template_id(std::int32_t id) { return int_field(154467, id); }

  // A packed run of varints under one length-delimited key.
  FrameBuilder& packed_varints(std::uint32_t number, const std::vector<std::uint64_t>& values) {
    // The run is built in a separate builder so that its byte length is known before the length
    // prefix is written.
    FrameBuilder run;
    for (auto value : values) run.varint(value);
    return key(number, 2).text(run.bytes());
  }
  FrameBuilder& packed_doubles(std::uint32_t number, const std::vector<double>& values) {
    FrameBuilder run;
    for (auto value : values) run.fixed64(value);
    return key(number, 2).text(run.bytes());
  }

  const std::string& bytes() const { return bytes_; }
  // The implicit conversion lets a builder be passed directly to decode and peek_template_id.
  operator std::string_view() const { return bytes_; }  // NOLINT(google-explicit-constructor)

 private:
  std::string bytes_;
};

// Renders bytes as uppercase hex pairs separated by single spaces, for example "98 B6 4B 12".
// Empty input gives an empty string.
inline std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

}  // namespace dk::rithmic::testing
