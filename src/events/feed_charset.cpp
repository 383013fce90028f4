/*
 * Works out how a feed body is encoded and hands back UTF-8. feed_charset checks a byte-order mark
 * first, then the XML declaration's encoding, then the HTTP charset hint, and picks windows-1252
 * only for a short list of single-byte names. feed_body_to_utf8 then converts windows-1252 byte by
 * byte, passes UTF-16 through for the XML parser, and keeps a UTF-8 body as it is only when
 * feed_is_utf8 accepts it, repairing it otherwise.
 */
#include "events/feed_charset.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#include "core/text.hpp"

namespace dk {
namespace {

// 0x80..0x9F of windows-1252; the five unassigned bytes keep their C1 code points, as browsers do.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// ASCII-only lower-casing, so encoding names compare without regard to case and without depending
// on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_copy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// Any name outside this list, an empty one included, makes feed_charset fall back to UTF-8.
bool is_single_byte_name(std::string_view raw) {
  const std::string name = lower_copy(raw);
  return name == "iso-8859-1" || name == "iso8859-1" || name == "iso_8859-1" || name == "latin1" ||
         name == "latin-1" || name == "l1" || name == "windows-1252" || name == "cp1252" || name == "x-cp1252" ||
         name == "us-ascii" || name == "ascii";
}

// The encoding named in "<?xml ... encoding="..."?>" at the start of the body; empty when there is none.
std::string_view declared_encoding(std::string_view body) {
  // A UTF-8 byte-order mark may come before the declaration; without skipping it the "<?xml" test
  // below would fail.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  if (body.substr(0, 5) != "<?xml") return {};
  const std::size_t end = body.find("?>");
  // The declaration must close within the first 512 bytes, so the search for "encoding" never runs
  // deep into a large body.
  if (end == std::string_view::npos || end > 512) return {};
  const std::string_view decl = body.substr(0, end);
  const std::size_t key = decl.find("encoding");
  if (key == std::string_view::npos) return {};
  // 8 is the length of "encoding"; spaces, tabs and '=' after it are skipped, so encoding =
  // "UTF-8" and encoding='UTF-8' both give UTF-8.
  std::size_t at = key + 8;
  while (at < decl.size() && (decl[at] == ' ' || decl[at] == '=' || decl[at] == '\t')) ++at;
  if (at >= decl.size() || (decl[at] != '"' && decl[at] != '\'')) return {};
  const char quote = decl[at];
  const std::size_t close = decl.find(quote, at + 1);
  if (close == std::string_view::npos) return {};
  return decl.substr(at + 1, close - at - 1);
}

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

bool feed_is_utf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  while (p < end) {
    // When none of 32 bytes has its top bit set, they are all ASCII and are stepped over at once;
    // memcpy makes the loads safe at any alignment.
    if (end - p >= 32) {
      std::uint64_t words[4];
      std::memcpy(words, p, 32);
      if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) == 0) {
        p += 32;
        continue;
      }
    }
    if (end - p >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        p += 8;
        continue;
      }
    }
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
    } else if (c >= 0xC2 && c <= 0xDF) {
      if (end - p < 2 || !continuation(p[1])) return false;
      p += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (end - p < 3 || !continuation(p[1]) || !continuation(p[2])) return false;
      if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] >= 0xA0)) return false;  // overlong; surrogate
      p += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (end - p < 4 || !continuation(p[1]) || !continuation(p[2]) || !continuation(p[3])) return false;
      if ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] >= 0x90)) return false;  // overlong; above U+10FFFF
      p += 4;
    } else {
      return false;
    }
  }
  return true;
}

FeedCharset feed_charset(std::string_view body, std::string_view charset_hint) {
  if (body.substr(0, 2) == "\xFE\xFF" || body.substr(0, 2) == "\xFF\xFE") return FeedCharset::utf16;
  if (body.substr(0, 3) == "\xEF\xBB\xBF") return FeedCharset::utf8;
  const std::string_view declared = declared_encoding(body);
  // The declaration takes precedence over the hint; with neither, the name is empty and the result
  // is UTF-8.
  const std::string_view name = declared.empty() ? charset_hint : declared;
  return is_single_byte_name(name) ? FeedCharset::windows1252 : FeedCharset::utf8;
}

std::string windows1252_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    char32_t c = b;
    if (b < 0x80) {
      out += ch;
      continue;
    }
    // Only 0x80..0x9F are looked up; 0xA0..0xFF keep their own value as code point, so 0xE9
    // becomes the two bytes 0xC3 0xA9.
    if (b < 0xA0) c = kHigh[b - 0x80];
    // Every code point here is below 0x10000, so two or three UTF-8 bytes always suffice; table
    // entries above 0x7FF take the three-byte branch.
    if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string feed_body_to_utf8(std::string_view body, FeedCharset charset) {
  switch (charset) {
    case FeedCharset::windows1252: return windows1252_to_utf8(body);
    case FeedCharset::utf16: return std::string(body);
    case FeedCharset::utf8: break;
  }
  return feed_is_utf8(body) ? std::string(body) : to_utf8_lossy(body);
}

}  // namespace dk
