/*
 * Streams the account's positions. Each cycle polls the shared state until the order session has
 * published its account, logs into the pnl plant, subscribes for that account and emits every
 * position payload as a "rithmic-position" event. The outer loop retries after a fixed
 * `pnl_retry`, or after `throttled_wait` when the log-in is throttled, and returns on stop.
 */
#include <optional>
#include <utility>
#include <variant>

#include "core/log.hpp"
#include "rithmic/codec.hpp"
#include "rithmic/requests.hpp"
#include "rithmic/session_messages.hpp"
#include "rithmic_link/link.hpp"
#include "rithmic_link/order_flow.hpp"
#include "rithmic_link/order_session.hpp"
#include "rithmic_link/state.hpp"
#include "runtime/interval.hpp"
#include "runtime/select.hpp"
#include "runtime/timer.hpp"

namespace dk {
namespace {

// Returns a copy taken under the lock, so the caller keeps a snapshot even if the order session
// withdraws the handle afterwards.
std::optional<RithmicOrderHandle> published_handle(Context& ctx) {
  RithmicState& state = rithmic_state(ctx);
  std::lock_guard lock(state.order_handle_mu);
  return state.order_handle;
}

// One cycle from the wait for the account to the end of its stream; an error text, or nothing when it ended.
Task<std::optional<std::string>> pnl_once(Context& ctx, const RithmicOptions& options, const RithmicEmit& emit,
                                          const RithmicCreds& creds, Notify& stop) {
  std::optional<RithmicOrderHandle> account;
  // Sleeps after every miss, the last one included. For example, 10 checks with a 500 ms pause can
  // wait about 5 s before giving up; with zero checks it fails at once.
  for (int check = 0; check < options.pnl_account_checks; ++check) {
    account = published_handle(ctx);
    if (account) break;
    co_await sleep_for(options.pnl_account_pause);
  }
  if (!account) co_return std::string("order session never published its account");

  Result<RithmicLogin> login =
      co_await rithmic_login(options, creds.user, creds.password, creds.system, rithmic::Plant::pnl);
  if (!login) co_return login.error();
  RithmicSocket& socket = login->socket;
  // The subscription uses the snapshot, so a new account published later reaches this stream only
  // in the next cycle.
  const std::string subscribe =
      rithmic::encode(rithmic::pnl_updates_request({account->account_id, account->fcm_id, account->ib_id}));
  Result<void> sent = co_await socket.send(rithmic_binary(subscribe));
  if (!sent) co_return sent.error();
  log::info("rithmic", "pnl session up on account {}", account->account_id);

  Interval heartbeat(rithmic_heartbeat_period(options, login->heartbeat_interval));
  co_await heartbeat.tick();
  const std::string beat = rithmic::encode(rithmic::RequestHeartbeat{});
  for (;;) {
    auto got = co_await select(stop.notified(), heartbeat.tick(), socket.next());
    if (got.index() == 0) {
      co_await rithmic_encode_logout(options, socket);
      co_return std::string("session stopped");
    }
    if (got.index() == 1) {
      Result<void> beat_sent = co_await socket.send(rithmic_binary(beat));
      if (!beat_sent) co_return beat_sent.error();
      continue;
    }
    std::optional<Result<WsMessage>> item = std::move(std::get<2>(got));
    // The stream ended; the outer loop logs "closed" and retries after `pnl_retry`.
    if (!item) co_return std::nullopt;
    if (!item->has_value()) co_return std::string(item->error());
    WsMessage& message = **item;
    if (message.kind == WsKind::ping) {
      Result<void> pong = co_await socket.send(rithmic_pong(std::move(message.payload)));
      if (!pong) co_return pong.error();
      continue;
    }
    if (message.kind != WsKind::binary) continue;
    // Frames that carry no position yield nothing and are skipped; a decode error ends the cycle.
    Result<std::optional<std::string>> position = rithmic_position_payload(message.payload);
    if (!position) co_return std::string(position.error());
    if (*position) emit("rithmic-position", std::move(**position));
  }
}

}  // namespace

Task<void> rithmic_pnl_session(Context& ctx, RithmicEmit emit, RithmicCreds creds, std::shared_ptr<Notify> stop) {
  const RithmicOptions options = rithmic_options(ctx);
  for (;;) {
    const std::optional<std::string> error = co_await pnl_once(ctx, options, emit, creds, *stop);
    if (error && error->find("session stopped") != std::string::npos) co_return;
    if (error && error->find("permission denied") != std::string::npos) {
      log::warn("rithmic", "pnl login throttled -- cooling down for 2 minutes");
      co_await sleep_for(options.throttled_wait);
      continue;
    }
    if (error) {
      log::warn("rithmic", "pnl session error: {}", *error);
    } else {
      log::info("rithmic", "pnl session closed");
    }
    // The delay is fixed here, unlike the doubling backoff of the order and ticker sessions.
    co_await sleep_for(options.pnl_retry);
  }
}

}  // namespace dk
