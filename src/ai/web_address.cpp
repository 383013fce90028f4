/*
 * Turns address text into a scheme, a lower-case host and a port. read_web_address trims the text,
 * checks that the scheme is http or https, skips the slashes, cuts out the authority and drops any
 * user-info, then passes the host text to read_web_host. That function sends bracketed text to the
 * IPv6 parser. Otherwise it percent-decodes, refuses forbidden or non-ASCII bytes, lowers the
 * case, and sends any host whose last label is numeric to the IPv4 parser. A failure at any step
 * gives nothing, never a partial address.
 */
#include "ai/web_address.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "core/text.hpp"

namespace dk {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Callers check is_hex or is_digit first; only then is the result a digit value from 0 to 15.
int hex_value(char c) { return is_digit(c) ? c - '0' : lower(c) - 'a' + 10; }

// Leading and trailing C0 controls and spaces go; tabs and line breaks go everywhere.
std::string clean(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
  std::string out;
  for (char c : text.substr(b, e - b)) {
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

bool forbidden_in_domain(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return true;  // controls, space, DEL, and (here) every non-ASCII byte
  // After decoding, any of these bytes makes the whole host invalid; they are never stripped.
  switch (c) {
    case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@': case '[': case '\\': case ']':
    case '^': case '|':
      return true;
    default:
      return false;
  }
}

// The result always has at least one part, and empty parts are kept: "a..b." gives "a", "", "b",
// "".
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// One IPv4 part: decimal, 0x-hex or 0-octal; saturates above 2^32.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  // "0x" with nothing after it leaves an empty part, which reads as 0; "08" is octal and fails on
  // the 8.
  if (part.size() >= 2 && part[0] == '0' && lower(part[1]) == 'x') {
    part.remove_prefix(2);
    base = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    base = 8;
  }
  std::uint64_t v = 0;
  for (char c : part) {
    int d = 0;
    if (base == 16 && is_hex(c)) {
      d = hex_value(c);
    } else if (is_digit(c) && c - '0' < base) {
      d = c - '0';
    } else {
      return std::nullopt;
    }
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    // Saturating keeps long digit runs from overflowing while still staying above every limit that
    // ipv4_host checks.
    if (v > 0xFFFFFFFFull) v = 0x100000000ull;
  }
  return v;
}

bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  // One trailing dot is ignored, so "1.2.3.4." still counts as numeric.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // Only the last label decides: "example.123" goes to the IPv4 parser and fails there, while
  // "123.example" stays a domain.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  if (last.size() >= 2 && last[0] == '0' && lower(last[1]) == 'x') {
    return std::all_of(last.begin() + 2, last.end(), is_hex);
  }
  return false;
}

std::optional<std::string> ipv4_host(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  // Every part except the last must fit in one byte.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last part fills the bytes that are left, below 2^(8·(5−n)) for n parts: in "1.65536" the
  // limit is 2^24, and the host becomes 1.1.0.0.
  if (numbers.back() >= (1ull << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  // Part i fills the byte at bits 24−8i, counting from the top.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 255, (address >> 16) & 255, (address >> 8) & 255, address & 255);
}

// The WHATWG IPv6 parser and serialiser.
std::optional<std::string> ipv6_host(std::string_view input) {
  // pieces holds the eight 16-bit groups, piece is the next one to fill, and compress is where
  // "::" stood, if anywhere.
  std::array<std::uint16_t, 8> pieces{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
  // A leading ':' is valid only as the start of "::".
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (p < input.size()) {
    if (piece == 8) return std::nullopt;
    // A ':' here follows the one already consumed after a group, so it completes "::"; a second
    // "::" is refused.
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    std::uint32_t value = 0;
    int length = 0;
    // A group has at most four hex digits; a fifth leaves p on a hex digit, and the checks below
    // refuse it.
    while (length < 4 && p < input.size() && is_hex(at(p))) {
      value = value * 16 + static_cast<std::uint32_t>(hex_value(at(p)));
      ++p;
      ++length;
    }
    // A '.' after the digits means they begin an embedded IPv4 tail, so p goes back to read them
    // again as decimal.
    if (at(p) == '.' && p < input.size()) {
      if (length == 0) return std::nullopt;
      p -= static_cast<std::size_t>(length);
      // The tail fills two pieces, so it must begin at piece 6 at the latest.
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (p < input.size()) {
        std::optional<std::uint32_t> ipv4_piece;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p)) || p >= input.size()) return std::nullopt;
        while (p < input.size() && is_digit(at(p))) {
          const std::uint32_t digit = static_cast<std::uint32_t>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = digit;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + digit;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        pieces[piece] = static_cast<std::uint16_t>(pieces[piece] * 0x100 + *ipv4_piece);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (p < input.size() && at(p) == ':') {
      ++p;
      // A single ':' at the very end is refused.
      if (p >= input.size()) return std::nullopt;
    } else if (p < input.size()) {
      return std::nullopt;
    }
    pieces[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // The groups written after "::" move to the end of the eight, with zeros between: "1::2" becomes
  // 1:0:0:0:0:0:0:2.
  if (compress) {
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(pieces[piece], pieces[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without "::", all eight groups must be written.
    return std::nullopt;
  }
  // Compress the first longest run of two or more zero pieces.
  std::optional<std::size_t> run_start;
  // run_length starts at 1, so only runs of two or more zeros win. The '>' keeps the first of
  // equal runs: 1:0:0:2:0:0:3:4 gives [1::2:0:0:3:4].
  std::size_t run_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > run_length) {
      run_start = i;
      run_length = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && pieces[i] == 0) continue;
    ignore0 = false;
    if (run_start && *run_start == i) {
      // At i == 0 this writes both colons; elsewhere the previous group's ':' supplies the first
      // one.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", pieces[i]);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

}  // namespace

std::optional<std::string> read_web_host(std::string_view host) {
  if (host.empty()) return std::nullopt;
  // Bracketed text goes straight to the IPv6 parser, with no percent-decoding.
  if (host.front() == '[') {
    if (host.size() < 2 || host.back() != ']') return std::nullopt;
    return ipv6_host(host.substr(1, host.size() - 2));
  }
  // The byte checks run on the decoded text, so what an escape decodes to is checked, not the
  // escape itself.
  const std::string decoded = percent_decode(host);
  std::string folded;
  for (char c : decoded) {
    if (forbidden_in_domain(static_cast<unsigned char>(c))) return std::nullopt;
    folded.push_back(lower(c));
  }
  if (folded.empty()) return std::nullopt;
  // A host ending in a numeric label must parse as IPv4 or fail; it never falls back to a domain.
  if (ends_in_number(folded)) return ipv4_host(folded);
  return folded;
}

std::optional<WebAddress> read_web_address(std::string_view text) {
  const std::string url = clean(text);
  // The scheme must start with a letter and may go on with letters, digits, '+', '-' or '.'.
  if (url.empty() || !is_alpha(url[0])) return std::nullopt;
  std::size_t i = 1;
  while (i < url.size() && (is_alpha(url[i]) || is_digit(url[i]) || url[i] == '+' || url[i] == '-' || url[i] == '.')) {
    ++i;
  }
  if (i >= url.size() || url[i] != ':') return std::nullopt;
  WebAddress out;
  for (char c : std::string_view(url).substr(0, i)) out.scheme.push_back(lower(c));
  // The scheme is lowered first, so "HTTP:" is accepted.
  if (out.scheme != "http" && out.scheme != "https") return std::nullopt;
  ++i;
  while (i < url.size() && (url[i] == '/' || url[i] == '\\')) ++i;
  const std::size_t end = url.find_first_of("/\\?#", i);
  std::string_view authority = std::string_view(url).substr(i, end == std::string::npos ? std::string::npos : end - i);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // The host ends at the first colon outside brackets.
  std::size_t colon = std::string_view::npos;
  bool in_brackets = false;
  for (std::size_t k = 0; k < authority.size(); ++k) {
    if (authority[k] == '[') in_brackets = true;
    if (authority[k] == ']') in_brackets = false;
    if (authority[k] == ':' && !in_brackets) {
      colon = k;
      break;
    }
  }
  auto host = read_web_host(authority.substr(0, colon));
  if (!host) return std::nullopt;
  out.host = std::move(*host);
  out.port = out.scheme == "https" ? 443 : 80;
  if (colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    if (!port.empty()) {
      std::uint32_t value = 0;
      for (char c : port) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // The value is checked after each digit, so a long run of digits fails before it can
        // overflow.
        if (value > 65535) return std::nullopt;
      }
      out.port = static_cast<std::uint16_t>(value);
    }
  }
  return out;
}

}  // namespace dk
