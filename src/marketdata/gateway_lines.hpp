#pragma once
// The live gateway's text exchange before its binary stream: the line reader (lines of "key=value" fields split by
// "|", at most 64 KiB each; what follows the last line taken is the start of the DBN stream), the challenge answer,
// the log-in reply, and the subscription line with the rule for which symbols may enter it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace dk {

inline constexpr std::size_t kGatewayMaxLine = 64 * 1024;
inline constexpr std::string_view kLiveDataset = "GLBX.MDP3";

class GatewayLineReader {
 public:
  void append(std::string_view bytes) { buffer_.append(bytes); }
  // The next whole line without its "\n" (and a "\r" before it); nothing while it is still incomplete; an error
  // once an unfinished line passes the limit.
  Result<std::optional<std::string>> next_line();
  // The bytes after the last line taken (the binary stream's start); the reader is then empty.
  std::string take_rest();

 private:
  std::string buffer_;
  std::size_t start_ = 0;
};

// The value of `key` in a "k=v|k=v" line; nothing when the line has no such field.
std::optional<std::string_view> gateway_field(std::string_view line, std::string_view key);

// "auth=<lower-hex SHA-256 of challenge|key>-<last 5 key characters>|dataset=GLBX.MDP3|encoding=dbn|ts_out=0\n".
std::string gateway_auth_line(std::string_view challenge, std::string_view key);
// A key the auth line can carry: printable ASCII without "|".
bool gateway_key_is_usable(std::string_view key);
// success=1 passes; success=0 (or none) fails with the gateway's error text.
Result<void> gateway_auth_outcome(std::string_view reply_line);

// 1 to 64 characters of A-Z, a-z, 0-9, ".", "_" and "-": nothing that could end a field or a line.
bool gateway_symbol_is_safe(std::string_view symbol);
// "schema=trades|stype_in=continuous|symbols=<a,b>|start=<ns>|snapshot=0\n" followed by "start_session\n".
std::string gateway_subscription(const std::vector<std::string>& symbols, std::int64_t start_ns);

}  // namespace dk
