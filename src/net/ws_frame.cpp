/*
 * Encodes outgoing client frames and decodes incoming server frames for the WebSocket connection.
 * ws_append_frame turns one whole message into a single masked frame with FIN set. WsDecoder keeps
 * raw received bytes in one buffer: bytes are written into the space prepare() hands out, and
 * next() pulls out whole messages. next() joins data fragments and passes control frames through
 * as they arrive, even between fragments. After next() fails once, the error sticks and every
 * later call fails with the same text.
 */
#include "net/ws_frame.hpp"

#include <fmt/format.h>

#include <cstring>
#include <stdexcept>

namespace dk {
namespace {

// Control opcodes all have bit 0x08 set, which next() tests to tell control frames from data
// frames.
constexpr std::uint8_t kOpContinuation = 0x0;
constexpr std::uint8_t kOpText = 0x1;
constexpr std::uint8_t kOpBinary = 0x2;
constexpr std::uint8_t kOpClose = 0x8;
constexpr std::uint8_t kOpPing = 0x9;
constexpr std::uint8_t kOpPong = 0xA;
constexpr std::size_t kMaxControlPayload = 125;

// The return after the switch is reached only by a value outside the enum.
std::uint8_t opcode_of(WsKind kind) noexcept {
  switch (kind) {
    case WsKind::text: return kOpText;
    case WsKind::binary: return kOpBinary;
    case WsKind::ping: return kOpPing;
    case WsKind::pong: return kOpPong;
    case WsKind::close: return kOpClose;
  }
  return kOpBinary;
}

// XORs eight bytes at a time with the key repeated twice. This stays aligned because 8 is a
// multiple of 4: byte i still meets key[i % 4]. The key bytes are taken in the memory order of
// mask, the same order ws_append_frame writes into the header, so payload and header agree on any
// byte order.
void append_masked(std::string& out, std::string_view payload, std::uint32_t mask) {
  const std::size_t at = out.size();
  out.resize(at + payload.size());
  char* dst = out.data() + at;
  unsigned char key[4];
  std::memcpy(key, &mask, 4);
  std::uint64_t wide;
  unsigned char wide_key[8];
  for (int i = 0; i < 8; ++i) wide_key[i] = key[i % 4];
  std::memcpy(&wide, wide_key, 8);
  std::size_t i = 0;
  for (; i + 8 <= payload.size(); i += 8) {
    std::uint64_t chunk;
    std::memcpy(&chunk, payload.data() + i, 8);
    chunk ^= wide;
    std::memcpy(dst + i, &chunk, 8);
  }
  // The tail of fewer than eight bytes is masked one byte at a time.
  for (; i < payload.size(); ++i) dst[i] = static_cast<char>(payload[i] ^ static_cast<char>(key[i % 4]));
}

std::string protocol_error(std::string_view detail) { return fmt::format("protocol error: {}", detail); }

}  // namespace

std::string_view ws_kind_name(WsKind kind) noexcept {
  switch (kind) {
    case WsKind::text: return "text";
    case WsKind::binary: return "binary";
    case WsKind::ping: return "ping";
    case WsKind::pong: return "pong";
    case WsKind::close: return "close";
  }
  return "unknown";
}

std::string ws_too_large_text(std::size_t max_message_bytes) {
  return fmt::format("message larger than the limit of {} bytes", max_message_bytes);
}

// Rejects overlong forms, surrogates, code points above 0x10FFFF, stray continuation bytes, and
// sequences cut short at the end.
bool ws_valid_utf8(std::string_view text) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    // ASCII runs, eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      // Any byte with its high bit set drops to the byte-by-byte path below.
      if ((word & 0x8080808080808080ull) != 0) break;
      p += 8;
    }
    if (p == end) break;
    if (*p < 0x80) {
      ++p;
      continue;
    }
    int more;
    std::uint32_t cp;
    if ((*p & 0xE0) == 0xC0) {
      more = 1;
      cp = *p & 0x1F;
    } else if ((*p & 0xF0) == 0xE0) {
      more = 2;
      cp = *p & 0x0F;
    } else if ((*p & 0xF8) == 0xF0) {
      more = 3;
      cp = *p & 0x07;
    } else {
      return false;
    }
    // The lead byte needs more bytes after it. Example: 0xE2 with only two bytes left gives end -
    // p = 2 <= 2, so it fails.
    if (end - p <= more) return false;
    for (int i = 1; i <= more; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Smallest code point each length may encode. Example: 0xC0 0x80 decodes to 0, which is below
    // 0x80, so it is rejected as overlong.
    static constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += more + 1;
  }
  return true;
}

void ws_append_frame(std::string& out, WsKind kind, std::string_view payload, std::uint32_t mask,
                     std::uint16_t close_code) {
  std::string close_body;
  // A close frame with kWsNoStatus and no reason is sent with an empty body.
  if (kind == WsKind::close && close_code == kWsNoStatus && payload.empty()) {
    // 1005 never goes on the wire: it stands for a close frame with an empty body.
  } else if (kind == WsKind::close) {
    // The two-byte code plus the reason must fit the 125-byte control limit.
    if (payload.size() > kMaxControlPayload - 2) throw std::invalid_argument("a close reason is at most 123 bytes");
    close_body.push_back(static_cast<char>(close_code >> 8));
    close_body.push_back(static_cast<char>(close_code & 0xFF));
    close_body.append(payload);
    payload = close_body;
  } else if ((kind == WsKind::ping || kind == WsKind::pong) && payload.size() > kMaxControlPayload) {
    throw std::invalid_argument("a ping or pong payload is at most 125 bytes");
  }
  out.push_back(static_cast<char>(0x80 | opcode_of(kind)));
  const std::size_t n = payload.size();
  // Example: a 300-byte payload writes 0x80|126, then 0x01 0x2C. From 65536 bytes on, the length
  // goes out as 64 bits, most significant byte first.
  if (n < 126) {
    out.push_back(static_cast<char>(0x80 | n));
  } else if (n <= 0xFFFF) {
    out.push_back(static_cast<char>(0x80 | 126));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xFF));
  } else {
    out.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((std::uint64_t{n} >> shift) & 0xFF));
  }
  char key[4];
  std::memcpy(key, &mask, 4);
  out.append(key, 4);
  append_masked(out, payload, mask);
}

WsDecoder::WsDecoder(std::size_t max_message_bytes) : max_message_(max_message_bytes) {}

// Returns at least n writable bytes after the unread data. An empty buffer rewinds to the start.
// Otherwise the unread bytes slide to the front when that frees enough room, or the buffer grows
// to the larger of double its size and live + n. Any span handed out earlier is invalidated.
std::span<char> WsDecoder::prepare(std::size_t n) {
  if (begin_ == end_) begin_ = end_ = 0;
  if (capacity_ - end_ < n) {
    const std::size_t live = end_ - begin_;
    if (begin_ > 0 && capacity_ - live >= n) {
      std::memmove(data_.get(), data_.get() + begin_, live);
    } else {
      std::size_t grown = std::max<std::size_t>(capacity_ * 2, live + n);
      auto bigger = std::make_unique_for_overwrite<char[]>(grown);
      if (live > 0) std::memcpy(bigger.get(), data_.get() + begin_, live);
      data_ = std::move(bigger);
      capacity_ = grown;
    }
    begin_ = 0;
    end_ = live;
  }
  return {data_.get() + end_, capacity_ - end_};
}

// Records the error so later next() calls repeat it, and frees any partly joined message.
Result<std::optional<WsMessage>> WsDecoder::failed(std::string text) {
  error_ = text;
  message_.clear();
  message_.shrink_to_fit();
  return fail(std::move(text));
}

// Returns one message, or an empty optional when the buffer does not yet hold a complete one. A
// frame's bytes are consumed only once its whole payload is present.
Result<std::optional<WsMessage>> WsDecoder::next() {
  if (error_) return fail(*error_);
  for (;;) {
    const std::size_t have = end_ - begin_;
    if (have < 2) return std::optional<WsMessage>();
    const auto* head = reinterpret_cast<const unsigned char*>(data_.get() + begin_);
    const bool fin = (head[0] & 0x80) != 0;
    const std::uint8_t opcode = head[0] & 0x0F;
    if ((head[0] & 0x70) != 0) return failed(protocol_error("reserved bits set in a frame"));
    // Frames from the server must be unmasked.
    if ((head[1] & 0x80) != 0) return failed(protocol_error("the server masked a frame"));
    std::uint64_t length = head[1] & 0x7F;
    std::size_t header = 2;
    if (length == 126) {
      if (have < 4) return std::optional<WsMessage>();
      length = (std::uint64_t{head[2]} << 8) | head[3];
      header = 4;
    } else if (length == 127) {
      if (have < 10) return std::optional<WsMessage>();
      length = 0;
      for (int i = 2; i < 10; ++i) length = (length << 8) | head[i];
      // A 64-bit length with its top bit set is invalid.
      if ((length >> 63) != 0) return failed(protocol_error("frame length out of range"));
      header = 10;
    }
    // Control frames never touch in_message_ or message_, so a ping between two fragments leaves
    // the message being joined intact.
    const bool control = (opcode & 0x08) != 0;
    if (control) {
      if (length > kMaxControlPayload) return failed(protocol_error("control frame longer than 125 bytes"));
      if (!fin) return failed(protocol_error("fragmented control frame"));
      if (opcode != kOpClose && opcode != kOpPing && opcode != kOpPong) {
        return failed(protocol_error(fmt::format("unknown opcode {}", opcode)));
      }
    } else {
      if (opcode != kOpContinuation && opcode != kOpText && opcode != kOpBinary) {
        return failed(protocol_error(fmt::format("unknown opcode {}", opcode)));
      }
      if (opcode == kOpContinuation && !in_message_) {
        return failed(protocol_error("continuation frame without a message"));
      }
      if (opcode != kOpContinuation && in_message_) {
        return failed(protocol_error("a new message began before the last one ended"));
      }
      const std::uint64_t so_far = in_message_ ? message_.size() : 0;
      // length is tested alone first so that so_far + length cannot overflow. Example: with a 16
      // MiB cap, 10 MiB joined so far plus a 7 MiB fragment fails.
      if (length > max_message_ || so_far + length > max_message_) return failed(ws_too_large_text(max_message_));
    }
    if (have - header < length) return std::optional<WsMessage>();

    // payload points into data_, which stays put until the next prepare(), so it remains readable
    // after begin_ moves past it.
    const char* payload = data_.get() + begin_ + header;
    const std::size_t size = static_cast<std::size_t>(length);
    begin_ += header + size;

    if (control) {
      WsMessage message;
      if (opcode == kOpPing) {
        message.kind = WsKind::ping;
        message.payload.assign(payload, size);
      } else if (opcode == kOpPong) {
        message.kind = WsKind::pong;
        message.payload.assign(payload, size);
      } else {
        message.kind = WsKind::close;
        // A close body is either empty, which reports kWsNoStatus, or at least the two-byte code.
        if (size == 1) return failed(protocol_error("close frame with a one-byte body"));
        message.close_code = kWsNoStatus;
        if (size >= 2) {
          message.close_code = static_cast<std::uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                                          static_cast<unsigned char>(payload[1]));
          message.payload.assign(payload + 2, size - 2);
          if (!ws_valid_utf8(message.payload)) return failed(protocol_error("close reason is not valid UTF-8"));
        }
      }
      return std::optional<WsMessage>(std::move(message));
    }

    // An unfragmented message returns at once. A first fragment starts message_, and the loop goes
    // on to the frames behind it.
    if (opcode != kOpContinuation) {
      message_kind_ = opcode == kOpText ? WsKind::text : WsKind::binary;
      if (fin) {
        WsMessage message{message_kind_, std::string(payload, size), 0};
        if (message.kind == WsKind::text && !ws_valid_utf8(message.payload)) {
          return failed(protocol_error("text message is not valid UTF-8"));
        }
        return std::optional<WsMessage>(std::move(message));
      }
      in_message_ = true;
      message_.assign(payload, size);
      continue;
    }
    message_.append(payload, size);
    if (!fin) continue;
    in_message_ = false;
    WsMessage message{message_kind_, std::move(message_), 0};
    // Resets the moved-from string to a known empty state for the next message.
    message_ = std::string();
    // UTF-8 is checked over the joined text, since a code point may be split across fragments.
    if (message.kind == WsKind::text && !ws_valid_utf8(message.payload)) {
      return failed(protocol_error("text message is not valid UTF-8"));
    }
    return std::optional<WsMessage>(std::move(message));
  }
}

}  // namespace dk
