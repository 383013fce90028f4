// Arbitrary bytes from a server into the frame decoder and the upgrade-reply check: no crash, every failure has a
// text, and the decoder gives the same messages and the same fault whether the bytes come at once or in pieces.
// The first byte picks the reader; for the decoder the next two pick the message cap and the piece sizes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/ws_frame.hpp"
#include "net/ws_handshake.hpp"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

struct Decoded {
  std::vector<dk::WsMessage> messages;
  std::optional<std::string> fault;
};

void drain(dk::WsDecoder& decoder, Decoded& out) {
  while (!out.fault) {
    auto next = decoder.next();
    if (!next) {
      check(!next.error().empty());
      out.fault = std::string(next.error());
      auto again = decoder.next();  // a failed decoder stays failed, with the same text
      check(!again && std::string_view(again.error()) == *out.fault);
      return;
    }
    if (!*next) return;
    out.messages.push_back(std::move(**next));
  }
}

void feed(dk::WsDecoder& decoder, std::string_view bytes) {
  const std::span<char> room = decoder.prepare(bytes.size());
  check(room.size() >= bytes.size());
  if (!bytes.empty()) std::memcpy(room.data(), bytes.data(), bytes.size());
  decoder.commit(bytes.size());
}

void check_message(const dk::WsMessage& message, std::size_t cap) {
  switch (message.kind) {
    case dk::WsKind::text:
      check(dk::ws_valid_utf8(message.payload));
      [[fallthrough]];
    case dk::WsKind::binary:
      check(message.payload.size() <= cap);
      break;
    case dk::WsKind::ping:
    case dk::WsKind::pong:
      check(message.payload.size() <= 125);
      break;
    case dk::WsKind::close:
      check(message.payload.size() <= 123 && dk::ws_valid_utf8(message.payload));
      break;
  }
}

void fuzz_frames(std::string_view input) {
  if (input.size() < 2) return;
  const std::size_t cap = std::size_t{1} << (static_cast<unsigned char>(input[0]) % 21);
  const std::size_t step = 1 + static_cast<unsigned char>(input[1]) % 64;
  const std::string_view stream = input.substr(2);

  dk::WsDecoder whole(cap);
  Decoded at_once;
  feed(whole, stream);
  drain(whole, at_once);
  for (const dk::WsMessage& message : at_once.messages) check_message(message, cap);

  dk::WsDecoder pieces(cap);
  Decoded piecewise;
  for (std::size_t at = 0; at < stream.size() && !piecewise.fault; at += step) {
    feed(pieces, stream.substr(at, step));
    drain(pieces, piecewise);
  }
  check(piecewise.messages == at_once.messages);
  check(piecewise.fault == at_once.fault);
}

void fuzz_reply(std::string_view received) {
  static const std::string kKey = "dGhlIHNhbXBsZSBub25jZQ==";
  dk::WsAddress address;
  address.host = "127.0.0.1";
  address.port = 443;
  address.target = "/";
  auto head = dk::ws_check_reply(received, kKey, address);
  if (!head) {
    check(!head.error().empty());
    return;
  }
  if (!*head) {
    check(received.find("\r\n\r\n") == std::string_view::npos);
    return;
  }
  const std::size_t size = **head;
  check(size >= 4 && size <= received.size() && received.substr(size - 4, 4) == "\r\n\r\n");
  // What follows the head is never part of it.
  auto alone = dk::ws_check_reply(received.substr(0, size), kKey, address);
  check(alone && *alone && **alone == size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) {
    fuzz_frames(input);
  } else {
    fuzz_reply(input);
  }
  return 0;
}
