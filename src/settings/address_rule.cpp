/*
 * Decides whether a settings text is an absolute http or https address. is_http_address cleans the
 * text, reads the scheme and cuts out the authority, then hands it to valid_host_port, which
 * splits the host from the port and checks each. A bracketed host goes to valid_ipv6. Any other
 * host is percent-decoded, checked for UTF-8 and forbidden bytes, and lowered; when its last
 * dot-separated part is numeric, the whole host must then parse as IPv4. Path, query and fragment
 * are never examined.
 */
#include "settings/address_rule.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/text.hpp"

namespace dk {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
constexpr char lower(char c) { return ascii_lower(c); }

int hex_value(char c) { return is_digit(c) ? c - '0' : lower(c) - 'a' + 10; }

// Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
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
  if (c <= 0x20 || c == 0x7F) return true;
  switch (c) {
    case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@': case '[': case '\\': case ']':
    case '^': case '|':
      return true;
    default:
      return false;
  }
}

// One part of an IPv4 address: decimal, 0x-hex or 0-octal; nullopt when it is not a number.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  // A lone "0x" leaves an empty part and reads as 0; "010" reads as octal 8, and "08" fails
  // because 8 is not an octal digit.
  if (part.size() >= 2 && part[0] == '0' && lower(part[1]) == 'x') {
    part.remove_prefix(2);
    base = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    base = 8;
  }
  std::uint64_t v = 0;
  for (char c : part) {
    int d;
    if (base == 16 && is_hex(c)) {
      d = hex_value(c);
    } else if (is_digit(c) && c - '0' < base) {
      d = c - '0';
    } else {
      return std::nullopt;
    }
    v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    // Pinning at 2^32 keeps the value above every limit checked later, and it stops the multiply
    // from wrapping on long inputs.
    if (v > 0xFFFFFFFFull) v = 0x100000000ull;  // saturate: too large either way
  }
  return v;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// A host that ends in a number is an IPv4 address and must read as one.
bool valid_ipv4_if_numeric(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  const std::string_view last = parts.back();
  // "09" counts as numeric by its digits even though it fails to parse, so such a host is rejected
  // below; "example.com" passes here.
  const bool numeric_end = !last.empty() && (std::all_of(last.begin(), last.end(), is_digit) ||
                                             ipv4_number(last).has_value());
  if (!numeric_end) return true;
  if (parts.size() > 4) return false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto v = ipv4_number(parts[i]);
    if (!v) return false;
    if (i + 1 < parts.size() && *v > 255) return false;
    // Earlier parts must be single bytes and the last fills the remaining bytes: with three parts
    // "192.168.300" passes because 300 < 2^16, while with four parts the last must stay below 256.
    if (i + 1 == parts.size() && *v >= (1ull << (8 * (5 - parts.size())))) return false;
  }
  return true;
}

bool valid_ipv6(std::string_view inside) {
  // Needs a colon and only hex digits, colons and dots; the number and length of the groups are
  // not checked.
  if (inside.find(':') == std::string_view::npos) return false;
  for (char c : inside) {
    if (!is_hex(c) && c != ':' && c != '.') return false;
  }
  return true;
}

bool valid_port(std::string_view port) {
  // An empty port, as in "host:", is accepted; checking after each digit keeps v within uint32.
  if (port.empty()) return true;
  std::uint32_t v = 0;
  for (char c : port) {
    if (!is_digit(c)) return false;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    if (v > 65535) return false;
  }
  return true;
}

bool valid_host_port(std::string_view host_port) {
  std::string_view host, port;
  if (!host_port.empty() && host_port[0] == '[') {
    const std::size_t close = host_port.find(']');
    if (close == std::string_view::npos || !valid_ipv6(host_port.substr(1, close - 1))) return false;
    const std::string_view rest = host_port.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') return false;
    return rest.empty() || valid_port(rest.substr(1));
  }
  const std::size_t colon = host_port.find(':');
  host = host_port.substr(0, colon);
  if (colon != std::string_view::npos) port = host_port.substr(colon + 1);
  if (host.empty()) return false;
  const std::string decoded = percent_decode(host);
  if (!is_valid_utf8(decoded)) return false;
  for (char c : decoded) {
    if (forbidden_in_domain(static_cast<unsigned char>(c))) return false;
  }
  std::string folded;
  for (char c : decoded) folded.push_back(lower(c));
  return valid_ipv4_if_numeric(folded) && valid_port(port);
}

}  // namespace

bool is_http_address(std::string_view text) {
  if (text.empty()) return false;
  const std::string url = clean(text);
  if (url.empty() || !is_alpha(url[0])) return false;
  std::size_t i = 1;
  while (i < url.size() && (is_alpha(url[i]) || is_digit(url[i]) || url[i] == '+' || url[i] == '-' || url[i] == '.')) {
    ++i;
  }
  if (i >= url.size() || url[i] != ':') return false;
  std::string scheme;
  for (char c : std::string_view(url).substr(0, i)) scheme.push_back(lower(c));
  if (scheme != "http" && scheme != "https") return false;
  ++i;
  while (i < url.size() && (url[i] == '/' || url[i] == '\\')) ++i;
  const std::size_t end = url.find_first_of("/\\?#", i);
  std::string_view authority = std::string_view(url).substr(i, end == std::string::npos ? std::string::npos : end - i);
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  return valid_host_port(authority);
}

}  // namespace dk
