/*
 * Implements the text helpers: strict UTF-8 checking and lossy repair, code-point decoding and
 * Unicode white-space trimming, ASCII case folding, percent-encoding and decoding, quoted debug
 * text and the shortest positional number text. Two length functions serve different needs. The
 * local one only classifies a lead byte, for readers of text already known to be valid. The
 * header's inline one also checks continuation bytes, overlong forms and range, and it drives
 * validation and repair.
 */
#include "core/text.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace dk {
namespace {

// Length of the sequence starting with `lead` (1 for anything not a valid lead byte).
std::size_t sequence_length(unsigned char lead) {
  // Lead bytes C0, C1 and F5 to FF, and continuation bytes 80 to BF, all fall through to 0.
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Assumes n bytes are present at `at`. Each continuation byte contributes its low six bits, e.g.
// C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
char32_t decode(std::string_view s, std::size_t at, std::size_t n) {
  auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[at + i])); };
  switch (n) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

}  // namespace

// The cases list the scattered members; the default arm covers the run from 0x2000 to 0x200A.
bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

char32_t code_point_at(std::string_view text, std::size_t at, std::size_t& length) {
  // `at` must be below text.size(). A byte that is not a lead byte is reported as one byte long
  // and decoded as its own value.
  length = sequence_length(static_cast<unsigned char>(text[at]));
  if (length == 0) length = 1;
  return decode(text, at, length);
}

bool is_valid_utf8(const std::uint8_t* data, std::size_t size) noexcept {
  const unsigned char* p = data;
  const unsigned char* const end = data + size;
  while (p < end) {
    // Most outside text is ASCII: step over eight such bytes at a time.
    while (end - p >= 8) {
      std::uint64_t chunk;
      std::memcpy(&chunk, p, sizeof chunk);
      // Any byte with its high bit set ends the fast path, and the byte-by-byte code below handles
      // it.
      if (chunk & 0x8080808080808080ULL) break;
      p += 8;
    }
    if (p == end) return true;
    if (*p < 0x80) {
      ++p;
      continue;
    }
    // The length check also covers continuation bytes, so a sequence cut short at the end returns
    // false instead of reading past `end`.
    const std::size_t n = utf8_sequence_length(p, end);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  while (p < end) {
    const std::size_t n = utf8_sequence_length(p, end);
    // Only one byte is replaced per failure and the scan resumes at the next byte, so a truncated
    // E2 82 yields two U+FFFD.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++p;
    } else {
      out.append(reinterpret_cast<const char*>(p), n);
      p += n;
    }
  }
  return out;
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  // Leading: decode forwards.
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t n = sequence_length(static_cast<unsigned char>(text[begin]));
    // Stops at a byte that does not lead a sequence, or whose sequence would run past the end of
    // the text.
    if (n == 0 || begin + n > text.size() || !is_white_space(decode(text, begin, n))) break;
    begin += n;
  }
  // Trailing: step back over continuation bytes to the start of the last character.
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const std::size_t n = sequence_length(static_cast<unsigned char>(text[start]));
    // A mismatch between the lead byte's length and the bytes stepped over stops trimming. For
    // example, a trailing U+3000 (E3 80 80) steps back two bytes; n is 3 and equals end minus
    // start, so it is dropped.
    if (n != end - start || !is_white_space(decode(text, start, n))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

void percent_encode_into(std::string& out, std::string_view text, std::string_view also_keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~' || also_keep.find(ch) != std::string_view::npos;
    if (keep) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // High nibble first, then the low one: a blank (0x20) becomes %20 and é (C3 A9) becomes
      // %C3%A9.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

std::string percent_encode(std::string_view text, std::string_view also_keep) {
  std::string out;
  out.reserve(text.size());
  percent_encode_into(out, text, also_keep);
  return out;
}

std::string percent_decode(std::string_view text) {
  const auto hex_value = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Two characters must follow the percent sign. A trailing "%4" or a non-hex pair such as "%zz"
    // is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string number_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[400];  // the longest shortest fixed form, the smallest subnormal's, is 327 characters
  // With a format but no precision, to_chars gives the shortest fixed form that reads back
  // exactly, e.g. 0.1 gives "0.1".
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

}  // namespace dk
