/*
 * Builds the bytes and scripted steps a fake live gateway sends. `put` appends raw values in host
 * byte order. `header` makes the 16-byte record header, whose first byte is the record length in
 * 4-byte words. Each record builder appends fields until the total matches the length given to
 * `header`. `live_login` chains GatewayScript steps: two greeting lines, then a read of the auth
 * line answered by a check against `live_expected_auth`, then, unless refused, reads of the
 * subscription and start_session lines.
 */
#include "fakes/databento_live.hpp"

#include <openssl/sha.h>

#include <array>
#include <cstring>

#include "fakes/databento_server.hpp"

namespace dk::fakes {
namespace {

// memcpy copies the bytes of any trivially copyable value without alignment concerns.
template <class T>
void put(std::string& out, T v) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &v, sizeof(T));
  out.append(bytes, sizeof(T));
}

// The header is 1+1+2+4+8 = 16 bytes. `bytes` must be a multiple of 4, so 48 becomes a length byte
// of 12.
std::string header(std::size_t bytes, std::uint8_t rtype, std::uint32_t instrument, std::uint64_t ts_event) {
  std::string r;
  put<std::uint8_t>(r, static_cast<std::uint8_t>(bytes / 4));
  put<std::uint8_t>(r, rtype);
  put<std::uint16_t>(r, 1);
  put<std::uint32_t>(r, instrument);
  put<std::uint64_t>(r, ts_event);
  return r;
}

// Truncates the text to `width` and fills the rest with NULs. A text of exactly `width` characters
// keeps no terminator.
std::string padded(const std::string& text, std::size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, '\0');
  return out;
}

// Version 1 is 16 + 64 = 80 bytes. Later versions fill to 320 bytes: an error is 16 + 302 + 2 tail
// bytes and a system message is 16 + 303 + 1.
std::string message(int version, std::uint8_t rtype, const std::string& text, std::size_t v2_width,
                     std::initializer_list<std::uint8_t> tail) {
  if (version == 1) return header(80, rtype, 0, 0) + padded(text, 64);
  std::string r = header(320, rtype, 0, 0) + padded(text, v2_width);
  for (const std::uint8_t b : tail) put<std::uint8_t>(r, b);
  return r;
}

}  // namespace

// The digest is of "challenge|key" in lower-case hex, followed by '-' and the key's last five
// characters, or the whole key when it is shorter than five.
std::string live_expected_auth(const std::string& key, const std::string& challenge) {
  const std::string input = challenge + "|" + key;
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
  std::string hex;
  constexpr char kHex[] = "0123456789abcdef";
  for (const unsigned char b : digest) {
    hex.push_back(kHex[b >> 4]);
    hex.push_back(kHex[b & 15]);
  }
  return hex + "-" + key.substr(key.size() >= 5 ? key.size() - 5 : 0);
}

GatewayScript live_login(const std::string& key, std::optional<std::string> refusal, std::function<void()> on_start) {
  GatewayScript s;
  s.line("lsg_version=0.2.0").line(std::string("cram=") + kLiveChallenge);
  const std::string expected = "auth=" + live_expected_auth(key) + "|dataset=GLBX.MDP3|encoding=dbn|ts_out=0";
  // A refusal is checked before the client's line, so it is sent whatever the client wrote.
  s.read_line([expected, refusal](const std::string& line) -> std::string {
    if (refusal) return "success=0|error=" + *refusal + "\n";
    if (line != expected) return "success=0|error=Authentication failed.\n";
    return "success=1|session_id=5|\n";
  });
  // After a refusal no further steps are scripted.
  if (refusal) return s;
  // Takes the subscription line without a handler.
  s.read_line();
  // on_start runs once start_session has been read; the handler returns an empty string.
  s.read_line([on_start](const std::string&) -> std::string {
    if (on_start) on_start();
    return {};
  });
  return s;
}

std::string live_metadata(int version) { return dbn_stream(version, {}); }

// The fields after the header sum to 8+4+2+1+1+8+4+4 = 32 bytes, matching header(48). The second
// timestamp is ts_event + 1000.
std::string live_trade(std::uint32_t instrument, std::uint64_t ts_event, std::int64_t price, std::uint32_t size) {
  std::string r = header(48, 0, instrument, ts_event);
  put<std::int64_t>(r, price);
  put<std::uint32_t>(r, size);
  r += "TB";
  put<std::uint8_t>(r, 0x81);
  put<std::uint8_t>(r, 0);
  put<std::uint64_t>(r, ts_event + 1000);
  put<std::int32_t>(r, 0);
  put<std::uint32_t>(r, 1);
  return r;
}

// Version 1 is 16+22+22+4+8+8 = 80 bytes. Later versions are 16+1+71+1+71+8+8 = 176 bytes. Both
// end with a zero and an all-ones 64-bit value.
std::string live_symbol_mapping(int version, std::uint32_t instrument, const std::string& input,
                                const std::string& output) {
  if (version == 1) {
    std::string r = header(80, 0x16, instrument, 0) + padded(input, 22) + padded(output, 22);
    r.append(4, '\0');
    put<std::uint64_t>(r, 0);
    put<std::uint64_t>(r, ~std::uint64_t{0});
    return r;
  }
  std::string r = header(176, 0x16, instrument, 0);
  put<std::uint8_t>(r, 3);
  r += padded(input, 71);
  put<std::uint8_t>(r, 1);
  r += padded(output, 71);
  put<std::uint64_t>(r, 0);
  put<std::uint64_t>(r, ~std::uint64_t{0});
  return r;
}

std::string live_error(int version, const std::string& text, std::uint8_t code) {
  return message(version, 0x15, text, 302, {code, 1});
}

std::string live_system(int version, const std::string& text, std::uint8_t code) {
  return message(version, 0x17, text, 303, {code});
}

}  // namespace dk::fakes
