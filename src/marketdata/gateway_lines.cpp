/*
 * Implements the text phase of a live gateway session. Incoming bytes are appended to a
 * GatewayLineReader, and whole lines are pulled out one at a time and read with gateway_field. The
 * challenge is answered with gateway_auth_line, the reply is judged by gateway_auth_outcome, and
 * then gateway_subscription is sent. After that, take_rest hands over any bytes already buffered
 * past the last line as the start of the binary stream.
 */
#include "marketdata/gateway_lines.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <openssl/sha.h>

#include <array>

#include "core/text.hpp"

namespace dk {

Result<std::optional<std::string>> GatewayLineReader::next_line() {
  const std::size_t end = buffer_.find('\n', start_);
  if (end == std::string::npos) {
    // With no newline yet, the pending bytes alone may not exceed 64 KiB. This bounds the buffer
    // when the peer never ends a line.
    if (buffer_.size() - start_ > kGatewayMaxLine) {
      return fail(fmt::format("the live gateway sent a control line longer than {} bytes", kGatewayMaxLine));
    }
    // Drops consumed lines only when waiting for more input, so repeated calls during a burst do
    // not shift the buffer on every line.
    if (start_ > 0) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
    return std::optional<std::string>();
  }
  if (end - start_ > kGatewayMaxLine) {
    return fail(fmt::format("the live gateway sent a control line longer than {} bytes", kGatewayMaxLine));
  }
  std::size_t stop = end;
  // Strips one '\r' before the '\n'. For example, for "a=1\r\nb" the line is "a=1", start_ moves
  // to 5, and "b" stays pending.
  if (stop > start_ && buffer_[stop - 1] == '\r') --stop;
  std::string line = buffer_.substr(start_, stop - start_);
  start_ = end + 1;
  return std::optional<std::string>(std::move(line));
}

std::string GatewayLineReader::take_rest() {
  std::string rest = buffer_.substr(start_);
  buffer_.clear();
  start_ = 0;
  return rest;
}

std::optional<std::string_view> gateway_field(std::string_view line, std::string_view key) {
  while (!line.empty()) {
    const std::size_t bar = line.find('|');
    const std::string_view field = line.substr(0, bar);
    const std::size_t eq = field.find('=');
    // The first field whose name matches wins. A field without '=' is skipped, and "error=" yields
    // an empty value rather than nothing.
    if (eq != std::string_view::npos && field.substr(0, eq) == key) return field.substr(eq + 1);
    if (bar == std::string_view::npos) break;
    line.remove_prefix(bar + 1);
  }
  return std::nullopt;
}

bool gateway_key_is_usable(std::string_view key) {
  if (key.empty()) return false;
  for (const char c : key) {
    if (c <= ' ' || c > '~' || c == '|') return false;
  }
  return true;
}

std::string gateway_auth_line(std::string_view challenge, std::string_view key) {
  std::string input;
  input.reserve(challenge.size() + 1 + key.size());
  input.append(challenge).append("|").append(key);
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
  std::string line = "auth=";
  constexpr char kHex[] = "0123456789abcdef";
  for (const unsigned char b : digest) {
    // High nibble first, so each byte becomes two lower-case hex digits and the 32-byte digest
    // becomes 64 characters.
    line.push_back(kHex[b >> 4]);
    line.push_back(kHex[b & 0x0F]);
  }
  line.push_back('-');
  // Appends the last five characters of the key, or the whole key when it is five characters or
  // shorter.
  line.append(key.substr(key.size() > 5 ? key.size() - 5 : 0));
  line.append("|dataset=").append(kLiveDataset).append("|encoding=dbn|ts_out=0\n");
  return line;
}

Result<void> gateway_auth_outcome(std::string_view reply_line) {
  // Only a success value of exactly "1" passes; "true" or " 1" fail.
  if (gateway_field(reply_line, "success") == std::optional<std::string_view>("1")) return {};
  const auto error = gateway_field(reply_line, "error");
  if (error && !error->empty()) return fail(to_utf8_lossy(*error));
  return fail("the live gateway refused the log-in");
}

bool gateway_symbol_is_safe(std::string_view symbol) {
  if (symbol.empty() || symbol.size() > 64) return false;
  for (const char c : symbol) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string gateway_subscription(const std::vector<std::string>& symbols, std::int64_t start_ns) {
  return fmt::format("schema=trades|stype_in=continuous|symbols={}|start={}|snapshot=0\nstart_session\n",
                     fmt::join(symbols, ","), start_ns);
}

}  // namespace dk
