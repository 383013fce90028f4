#include "net/ws_handshake.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cctype>
#include <charconv>
#include <stdexcept>

namespace dk {
namespace {

namespace http = boost::beast::http;

// The client's key has this fixed suffix appended before SHA-1 hashing. The server must do the
// same, which proves it read the key.
constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string base64(const unsigned char* data, std::size_t size) {
  // Base64 turns each 3 input bytes, rounding up, into 4 characters. So 16 key bytes give 24
  // characters and a 20-byte SHA-1 digest gives 28.
  std::string out(4 * ((size + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  // EVP_EncodeBlock returns the count of characters written, without a terminator, so the string
  // is trimmed to exactly that.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool iequals(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // The cast to unsigned char keeps std::tolower defined for bytes above 127.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// True when the comma-separated list holds the token.
bool has_token(std::string_view list, std::string_view token) {
  // Each pass takes the text up to the next comma, trims spaces and tabs at both ends, and
  // compares without case. For example, "keep-alive, Upgrade" matches "upgrade" on the second
  // pass.
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (iequals(item, token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::string WsAddress::where() const {
  // An IPv6 host is bracketed so its colons stay apart from the port: "::1" with 8080 gives
  // "[::1]:8080".
  return host.find(':') != std::string::npos ? fmt::format("[{}]:{}", host, port) : fmt::format("{}:{}", host, port);
}

Result<WsAddress> ws_parse_address(std::string_view url) {
  WsAddress out;
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return fail("invalid WebSocket address: no scheme");
  const std::string_view scheme = url.substr(0, scheme_end);
  // The scheme is matched without case, so "WSS" also turns on TLS.
  if (iequals(scheme, "wss")) {
    out.tls = true;
  } else if (!iequals(scheme, "ws")) {
    // The scheme is shown: it cannot carry a key, and it is what the caller got wrong.
    return fail(fmt::format("unsupported WebSocket scheme \"{}\"", scheme.substr(0, 16)));
  }
  std::string_view rest = url.substr(scheme_end + 3);
  // The authority ends at the first '/', '?' or '#'. Anything after it is the path, query and
  // fragment.
  const std::size_t authority_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  if (authority.find('@') != std::string_view::npos) return fail("invalid WebSocket address: user information");
  std::string_view host = authority;
  std::string_view port;
  // For a bracketed IPv6 literal, the host is what lies inside the brackets, and what follows ']'
  // must be empty or start with ':'. For example, "[::1]:9000" gives host "::1" and port "9000".
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos) return fail("invalid WebSocket address: bad host");
    port = host.substr(close + 1);
    host = host.substr(1, close - 1);
    if (!port.empty() && port.front() != ':') return fail("invalid WebSocket address: bad host");
    if (!port.empty()) port.remove_prefix(1);
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.empty()) return fail("invalid WebSocket address: no host");
  for (const char c : host) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '.' && c != '-' && c != '_' && c != ':') {
      return fail("invalid WebSocket address: bad host");
    }
  }
  out.host = std::string(host);
  // This is the scheme's default port. "host:" with an empty port keeps it.
  out.port = out.tls ? 443 : 80;
  if (!port.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars must consume the whole port text, so "80x" and "+80" fail. The value 0 and
    // anything past 65535 are refused before narrowing to 16 bits.
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
      return fail("invalid WebSocket address: bad port");
    }
    out.port = static_cast<std::uint16_t>(value);
  }
  // The fragment is never sent.
  rest = rest.substr(0, rest.find('#'));
  // A target not starting with '/' gets one prefixed: an empty rest becomes "/", and "?q=1"
  // becomes "/?q=1".
  out.target = rest.empty() || rest.front() != '/' ? "/" + std::string(rest) : std::string(rest);
  for (const char c : out.target) {
    // Space, control bytes and DEL would break the request line, so they are refused rather than
    // escaped.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return fail("invalid WebSocket address: bad path");
  }
  return out;
}

std::string ws_make_key() {
  unsigned char bytes[16];
  // RAND_bytes returns 1 only on success. Anything else means there are no random bytes, so this
  // throws instead of returning a weak key.
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for a WebSocket key");
  return base64(bytes, sizeof bytes);
}

std::string ws_accept_for(std::string_view key) {
  std::string input(key);
  input.append(kAcceptGuid);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha1(), nullptr) != 1) {
    throw std::runtime_error("SHA-1 is not available");
  }
  return base64(digest, size);
}

std::string ws_upgrade_request(const WsAddress& address, std::string_view key,
                               const std::vector<std::pair<std::string, std::string>>& headers) {
  // The Host field carries the port only when it is not the scheme's default.
  const bool default_port = address.port == (address.tls ? 443 : 80);
  const std::string host = address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
  std::string out = fmt::format("GET {} HTTP/1.1\r\nHost: {}", address.target, host);
  if (!default_port) out += fmt::format(":{}", address.port);
  out += fmt::format(
      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: {}\r\nSec-WebSocket-Version: 13\r\n", key);
  for (const auto& [name, value] : headers) {
    // A field that would break the request is a programmer fault: the callers pass fixed names and tokens.
    if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) {
      throw std::invalid_argument("WebSocket handshake header with a line break");
    }
    out += fmt::format("{}: {}\r\n", name, value);
  }
  out += "\r\n";
  return out;
}

Result<std::optional<std::size_t>> ws_check_reply(std::string_view received, std::string_view key,
                                                   const WsAddress& address) {
  // Nothing is parsed until the blank line that ends the head has arrived.
  const std::size_t head_end = received.find("\r\n\r\n");
  if (head_end == std::string_view::npos) {
    // A buffer already at the cap with no blank line can never become an accepted head, so it
    // fails instead of waiting for more.
    if (received.size() >= kWsMaxReplyHead) {
      return fail(fmt::format("WebSocket handshake with {} failed: reply head too large", address.where()));
    }
    return std::optional<std::size_t>();
  }
  // head_size includes the final CRLF CRLF. Any bytes beyond it are the first WebSocket frames and
  // are left to the caller.
  const std::size_t head_size = head_end + 4;
  http::response_parser<http::empty_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(kWsMaxReplyHead));
  parser.skip(true);  // the head only: whatever follows is not a body
  boost::beast::error_code ec;
  // Only the head bytes are put, so frame bytes that arrived in the same read never reach the HTTP
  // parser.
  parser.put(boost::asio::buffer(received.data(), head_size), ec);
  if (ec || !parser.is_header_done()) {
    return fail(fmt::format("WebSocket handshake with {} failed: malformed reply", address.where()));
  }
  const auto& reply = parser.get();
  const unsigned status = reply.result_int();
  // Any status other than 101, redirects included, is a refusal that reports the status.
  if (status != 101) return fail(fmt::format("WebSocket upgrade refused by {}: HTTP {}", address.where(), status));
  const auto field = [&](http::field name) {
    const auto found = reply.find(name);
    // A missing field reads as an empty view, so the checks below treat absence as a wrong value.
    return found == reply.end() ? std::string_view() : std::string_view(found->value().data(), found->value().size());
  };
  if (!has_token(field(http::field::upgrade), "websocket") || !has_token(field(http::field::connection), "upgrade")) {
    return fail(fmt::format("WebSocket handshake with {} failed: the reply does not upgrade", address.where()));
  }
  // The expected value is computed from the key this client sent, so a reply made without reading
  // that key cannot match.
  if (field(http::field::sec_websocket_accept) != ws_accept_for(key)) {
    return fail(fmt::format("WebSocket handshake with {} failed: wrong Sec-WebSocket-Accept", address.where()));
  }
  // The request asks for no extension, so a reply that names any is refused.
  if (!field(http::field::sec_websocket_extensions).empty()) {
    return fail(fmt::format("WebSocket handshake with {} failed: an extension nobody asked for", address.where()));
  }
  return std::optional<std::size_t>(head_size);
}

}  // namespace dk
