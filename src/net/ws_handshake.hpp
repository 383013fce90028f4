#pragma once
// The HTTP side of opening a WebSocket: reading a ws:// or wss:// address, the upgrade request, and the check of
// the server's reply. No I/O here; the client drives it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace dk {

struct WsAddress {
  bool tls = false;
  std::string host;  // without brackets for an IPv6 address
  std::uint16_t port = 0;
  std::string target;  // path and query as sent, "/" at least
  // "host:port" for error texts: never the path or query, which may carry keys.
  std::string where() const;
};

// Reads "ws://host[:port][/path][?query]" or "wss://...". Ports default to 80 and 443. User information is refused.
Result<WsAddress> ws_parse_address(std::string_view url);

// A fresh Sec-WebSocket-Key (16 random bytes, base64) and the Sec-WebSocket-Accept the server must answer with.
std::string ws_make_key();
std::string ws_accept_for(std::string_view key);

std::string ws_upgrade_request(const WsAddress& address, std::string_view key,
                               const std::vector<std::pair<std::string, std::string>>& headers);

// Reads the server's reply from `received` (everything read so far). Gives nullopt while the head is incomplete,
// else the number of bytes the head took (the rest already belongs to the WebSocket stream), or the text of a
// refusal or a malformed reply.
Result<std::optional<std::size_t>> ws_check_reply(std::string_view received, std::string_view key,
                                                   const WsAddress& address);

// The largest reply head accepted.
inline constexpr std::size_t kWsMaxReplyHead = 16 * 1024;

}  // namespace dk
