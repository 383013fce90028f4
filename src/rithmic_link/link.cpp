/*
 * Wraps a WebSocket connection to the Rithmic gateway and builds the session steps on it: opening,
 * sending, waiting for a reply of one template, logging in on a plant, picking a heartbeat period
 * and logging out. A RithmicSocket holds its read-ahead link through a shared pointer. Reads come
 * from next() one frame at a time, while sends go straight to the client. rithmic_login is the
 * usual starting point: it opens a socket, sends the login request and waits for the reply before
 * handing the socket over.
 */
#include "rithmic_link/link.hpp"

#include <fmt/format.h>

#include <cmath>
#include <utility>
#include <variant>

#include "net/ws_client.hpp"
#include "net/ws_read_ahead.hpp"
#include "rithmic/codec.hpp"
#include "rithmic/reply_codes.hpp"
#include "rithmic/session_messages.hpp"
#include "rithmic/template_peek.hpp"
#include "runtime/select.hpp"
#include "runtime/timer.hpp"

namespace dk {

RithmicSocket::~RithmicSocket() = default;

Task<Result<RithmicSocket>> RithmicSocket::open(const RithmicOptions& options) {
  WsOptions ws_options;
  // Only the timeouts, the message size limit and the extra CA file carry over to the client
  // options.
  ws_options.connect_timeout = options.connect_timeout;
  ws_options.max_message_bytes = options.max_message_bytes;
  ws_options.extra_ca_file = options.extra_ca_file;
  Result<WsClient> ws = co_await WsClient::connect(options.gateway_url, std::move(ws_options));
  if (!ws) co_return fail(ws.error());
  RithmicSocket socket;
  // One frame read ahead: the session takes each one beside its stop signal and heartbeat.
  socket.link_ = std::make_shared<WsReadAhead>(std::move(*ws), 1);
  co_return socket;
}

// Each call yields the next read-ahead frame, a read error, or nothing once the stream has ended.
Channel<Result<WsMessage>>::Recv RithmicSocket::next() { return link_->next(); }

namespace {

// The client's send for one message, built outside the coroutine (g++ 12 mishandles co_await inside a switch).
Task<Result<void>> start_send(WsClient& ws, WsMessage message) {
  if (message.kind == WsKind::binary) return ws.send_binary(std::move(message.payload));
  if (message.kind == WsKind::pong) return ws.send_pong(std::move(message.payload));
  if (message.kind == WsKind::ping) return ws.send_ping(std::move(message.payload));
  if (message.kind == WsKind::close) {
    // A close code of 0 goes out as kWsNoStatus. Any kind not matched above is sent as text.
    return ws.send_close(message.close_code == 0 ? kWsNoStatus : message.close_code, std::move(message.payload));
  }
  return ws.send_text(std::move(message.payload));
}

}  // namespace

Task<Result<void>> RithmicSocket::send(WsMessage message) {
  // The shared link is copied so it stays alive for the whole send, even if this socket is moved
  // or destroyed meanwhile.
  auto link = link_;
  Task<Result<void>> sending = start_send(link->ws(), std::move(message));
  Result<void> sent = co_await std::move(sending);
  co_return sent;
}

Task<Result<void>> rithmic_send_frame(RithmicSocket& socket, WsMessage message) {
  co_return co_await socket.send(std::move(message));
}

WsMessage rithmic_binary(std::string bytes) {
  WsMessage message;
  message.kind = WsKind::binary;
  message.payload = std::move(bytes);
  return message;
}

WsMessage rithmic_pong(std::string payload) {
  WsMessage message;
  message.kind = WsKind::pong;
  message.payload = std::move(payload);
  return message;
}

WsMessage rithmic_close() {
  WsMessage message;
  message.kind = WsKind::close;
  return message;
}

std::optional<std::int32_t> rithmic_peek_template_id(std::string_view bytes) {
  return rithmic::peek_template_id(bytes);
}

Task<Result<std::string>> rithmic_wait_for_template(RithmicSocket& socket, std::string name, std::int32_t template_id,
                                                    std::chrono::steady_clock::time_point deadline) {
  // Binary frames of other templates are dropped and pings are answered with their payload. A
  // close, timeout, end of stream or read error fails with the awaited name in the text.
  for (;;) {
    auto got = co_await select(socket.next(), deadline_at(deadline));
    if (got.index() == 1) co_return fail(fmt::format("timed out waiting for {}", name));
    std::optional<Result<WsMessage>> item = std::move(std::get<0>(got));
    if (!item) co_return fail(fmt::format("socket closed waiting for {}", name));
    if (!item->has_value()) co_return fail(item->error());
    WsMessage& message = **item;
    if (message.kind == WsKind::binary) {
      if (rithmic_peek_template_id(message.payload) == template_id) co_return std::move(message.payload);
    } else if (message.kind == WsKind::ping) {
      Result<void> sent = co_await socket.send(rithmic_pong(std::move(message.payload)));
      if (!sent) co_return fail(sent.error());
    } else if (message.kind == WsKind::close) {
      co_return fail(fmt::format("server closed the connection waiting for {}", name));
    }
  }
}

std::string rithmic_quoted_list(std::span<const rithmic::FrameText> texts) {
  std::string out = "[";
  // Each text is quoted with its quotes and backslashes escaped: texts a and b"c give ["a",
  // "b\"c"], and no texts give [].
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    for (const char c : texts[i].view()) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += ']';
  return out;
}

std::string rithmic_login_rejection(std::span<const rithmic::FrameText> codes,
                                    std::span<const rithmic::FrameText> messages) {
  return fmt::format(
      "rithmic login rejected: rp_code={} msg={}. If the credentials are right, sign in to Rithmic Test with R|Trader "
      "or R|Trader Pro once and accept any agreements it shows -- API logins fail until that is done.",
      rithmic_quoted_list(codes), rithmic_quoted_list(messages));
}

Task<Result<RithmicLogin>> rithmic_login(const RithmicOptions& options, std::string user, std::string password,
                                         std::string system, rithmic::Plant plant) {
  Result<RithmicSocket> socket = co_await RithmicSocket::open(options);
  if (!socket) co_return fail(socket.error());
  const std::string request = rithmic::encode(rithmic::login_request(user, password, system, plant));
  Result<void> sent = co_await socket->send(rithmic_binary(request));
  if (!sent) co_return fail(sent.error());
  const auto deadline = std::chrono::steady_clock::now() + options.login_wait;
  // The reply must arrive within login_wait. Other frames received before it are dropped by the
  // wait.
  Result<std::string> frame = co_await rithmic_wait_for_template(*socket, "ResponseLogin", 11, deadline);
  if (!frame) co_return fail(frame.error());
  Result<rithmic::ResponseLogin> reply = rithmic::decode<rithmic::ResponseLogin>(*frame);
  if (!reply) co_return fail(reply.error());
  // A decoded reply that is not accepted fails with its reply codes and user messages in the text.
  if (!rithmic::login_accepted(*reply)) co_return fail(rithmic_login_rejection(reply->rp_code, reply->user_msg));
  RithmicLogin login;
  // A reply without a heartbeat interval is given 60 seconds.
  login.heartbeat_interval = reply->heartbeat_interval.value_or(60.0);
  login.socket = std::move(*socket);
  co_return login;
}

std::chrono::milliseconds rithmic_heartbeat_period(const RithmicOptions& options, double interval) {
  const double floor_s = 5.0;
  // The period is half the gateway's interval, at least 5 seconds and at most 3600. An interval of
  // 60 gives 30 units of heartbeat_second. An interval of 8, a negative value or NaN all land on
  // the 5-second floor, which is returned as heartbeat_floor.
  double seconds = std::isnan(interval) ? floor_s : std::max(interval / 2.0, floor_s);
  seconds = std::min(seconds, 3600.0);  // a gateway's huge interval must not overflow a timer
  if (seconds <= floor_s) return options.heartbeat_floor;
  return std::chrono::milliseconds(static_cast<std::int64_t>(seconds * static_cast<double>(options.heartbeat_second.count())));
}

Task<void> rithmic_encode_logout(const RithmicOptions& options, RithmicSocket& socket) {
  rithmic::RequestLogout logout;
  logout.template_id = rithmic::RequestLogout::kTemplateId;
  (void)co_await socket.send(rithmic_binary(rithmic::encode(logout)));
  co_await sleep_for(options.logout_pause);
  (void)co_await socket.send(rithmic_close());
}

}  // namespace dk
