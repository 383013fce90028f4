#pragma once
// The WebSocket frame layer of the client, without any I/O: masked client frames out, server frames in, assembled
// into whole messages under a size cap. Control frames come out as messages of their own, never answered here.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "net/ws_message.hpp"

namespace dk {

// Appends one masked, final frame of that kind to `out`. A close takes its code and reason (the reason at most 123
// bytes); a ping or pong payload at most 125 bytes (programmer faults otherwise: std::invalid_argument).
void ws_append_frame(std::string& out, WsKind kind, std::string_view payload, std::uint32_t mask,
                     std::uint16_t close_code = 0);

// Reads server frames from bytes as they arrive and gives whole messages.
class WsDecoder {
 public:
  explicit WsDecoder(std::size_t max_message_bytes);

  // Room for at least `n` more bytes, to be filled and then committed.
  std::span<char> prepare(std::size_t n);
  void commit(std::size_t n) noexcept { end_ += n; }
  std::size_t buffered() const noexcept { return end_ - begin_; }
  // True while a fragmented message has begun and not yet ended.
  bool in_message() const noexcept { return in_message_; }

  // The next whole message, nullopt when more bytes are needed, or the text of a protocol fault or a message over
  // the cap; after an error the decoder stays failed.
  Result<std::optional<WsMessage>> next();

 private:
  Result<std::optional<WsMessage>> failed(std::string text);

  std::size_t max_message_;
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  // A fragmented message in progress.
  bool in_message_ = false;
  WsKind message_kind_ = WsKind::text;
  std::string message_;
  std::optional<std::string> error_;
};

// The texts the frame layer fails with.
std::string ws_too_large_text(std::size_t max_message_bytes);
bool ws_valid_utf8(std::string_view text) noexcept;

}  // namespace dk
