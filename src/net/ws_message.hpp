#pragma once
// One WebSocket message as the client sends or receives it: its kind, its payload and, for a close, the code.
#include <cstdint>
#include <string>
#include <string_view>

namespace dk {

enum class WsKind : std::uint8_t { text, binary, ping, pong, close };

// The close code a close frame carries when it has none.
inline constexpr std::uint16_t kWsNoStatus = 1005;

struct WsMessage {
  WsKind kind = WsKind::text;
  // The data; for a close, the reason.
  std::string payload;
  // Close only: the code (kWsNoStatus when the frame had none).
  std::uint16_t close_code = 0;

  bool operator==(const WsMessage&) const = default;
};

// "text", "binary", "ping", "pong" or "close".
std::string_view ws_kind_name(WsKind kind) noexcept;

}  // namespace dk
