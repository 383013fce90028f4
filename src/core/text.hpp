#pragma once
// The one text module: strict UTF-8 (check, per-sequence length for the readers, lossy repair), Unicode white space
// and trimming, ASCII case. Every reader of outside text (files, the environment, JSON, the Rithmic wire, the
// browser's request) uses these, so the system has one notion of valid text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dk {

// Length of the valid UTF-8 sequence starting at p (p < end), or 0 when it is not one: no overlong forms, no
// surrogates, nothing above U+10FFFF. Inline for the readers' hot loops.
inline std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) noexcept {
  const unsigned char c = p[0];
  const auto n = static_cast<std::size_t>(end - p);
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return (n >= 2 && (p[1] & 0xC0) == 0x80) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (n < 3 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;   // overlong
    if (c == 0xED && p[1] >= 0xA0) return 0;  // surrogates
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (n < 4 || (p[1] & 0xC0) != 0x80 || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;   // overlong
    if (c == 0xF4 && p[1] >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// Strict UTF-8 as above; ASCII runs are stepped over eight bytes at a time.
bool is_valid_utf8(const std::uint8_t* data, std::size_t size) noexcept;
inline bool is_valid_utf8(std::string_view text) noexcept {
  return is_valid_utf8(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The text with every byte that does not start a valid sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view text);

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t c);

// The code point starting at byte `at` of valid UTF-8 text; `length` receives its size in bytes.
char32_t code_point_at(std::string_view text, std::size_t at, std::size_t& length);

// Drops the characters with the Unicode White_Space property from both ends; the text must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);

// ASCII letters folded to lower case; every other byte kept.
constexpr char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lowercase(std::string_view text);
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;

// Percent-encoding of the bytes of a text: ASCII letters, digits, "-", ".", "_", "~" and the bytes of `also_keep`
// stay as they are; every other byte becomes "%XX" in upper-case hex.
void percent_encode_into(std::string& out, std::string_view text, std::string_view also_keep = {});
std::string percent_encode(std::string_view text, std::string_view also_keep = {});
// A text in quotes with the escapes of the log's debug form ("Apple", "a\"b", control characters as \u{1f}).
std::string debug_quoted(std::string_view text);

// "%" and two hex digits of either case become that byte; anything else, a lone "%" too, stays.
std::string percent_decode(std::string_view text);

// The number text form of order quantities and prices: the shortest decimal that reads back as the same double,
// positional (never an exponent), without a fraction when whole: 2 -> "2", 0.5 -> "0.5", 1e-7 -> "0.0000001",
// 1e21 -> "1000000000000000000000". Non-finite values give "NaN", "inf" and "-inf".
std::string number_text(double value);

}  // namespace dk
