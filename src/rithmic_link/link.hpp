#pragma once
// The link every Rithmic plant session stands on: one WebSocket to the gateway, one protobuf message per binary
// frame, the log-in and its acceptance rule, the wait for one reply, the heartbeat period and the log-out.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "net/ws_message.hpp"
#include "rithmic/frame_text.hpp"
#include "rithmic/requests.hpp"
#include "rithmic_link/options.hpp"
#include "runtime/channel.hpp"
#include "runtime/task.hpp"

namespace dk {

class WsReadAhead;

// One open connection to the gateway, owned by one task at a time. A reader task inside keeps receiving into a
// channel, so that a session can wait on the next frame beside its stop signal and heartbeat.
class RithmicSocket {
 public:
  RithmicSocket() = default;
  RithmicSocket(RithmicSocket&&) noexcept = default;
  RithmicSocket& operator=(RithmicSocket&&) noexcept = default;
  ~RithmicSocket();

  static Task<Result<RithmicSocket>> open(const RithmicOptions& options);

  // The next message, or the text of what lost the connection; nothing once the stream has ended cleanly (after
  // the gateway's close frame).
  Channel<Result<WsMessage>>::Recv next();
  Task<Result<void>> send(WsMessage message);

  explicit operator bool() const noexcept { return link_ != nullptr; }

 private:
  std::shared_ptr<WsReadAhead> link_;  // shared with a send in flight, so the connection outlives it
};

struct RithmicLogin {
  RithmicSocket socket;
  double heartbeat_interval = 60.0;
};

Task<Result<void>> rithmic_send_frame(RithmicSocket& socket, WsMessage message);
// Messages made by functions, not braces: g++ 12 destroys a braced temporary inside a co_await expression twice.
WsMessage rithmic_binary(std::string bytes);
WsMessage rithmic_pong(std::string payload);
// A close frame without code or reason.
WsMessage rithmic_close();
std::optional<std::int32_t> rithmic_peek_template_id(std::string_view bytes);
Task<Result<std::string>> rithmic_wait_for_template(RithmicSocket& socket, std::string name, std::int32_t template_id,
                                                    std::chrono::steady_clock::time_point deadline);
Task<Result<RithmicLogin>> rithmic_login(const RithmicOptions& options, std::string user, std::string password,
                                         std::string system, rithmic::Plant plant);
std::chrono::milliseconds rithmic_heartbeat_period(const RithmicOptions& options, double interval);
Task<void> rithmic_encode_logout(const RithmicOptions& options, RithmicSocket& socket);

// ["a", "b\"c"]: each text in double quotes with quotes and backslashes escaped.
std::string rithmic_quoted_list(std::span<const rithmic::FrameText> texts);
std::string rithmic_login_rejection(std::span<const rithmic::FrameText> codes,
                                    std::span<const rithmic::FrameText> messages);

}  // namespace dk
