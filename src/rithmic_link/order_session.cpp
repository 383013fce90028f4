/*
 * Runs one order-plant log-in at a time and reconnects until stopped. Each log-in works through
 * the account setup exchange, publishes the account and routes to the shared state, and subscribes
 * to order updates. It then loops over four sources at once: the stop notifier, heartbeats, server
 * frames and queued requests. Only one request is in flight at a time: while `flow.pending()` the
 * request channel is not read, and the reply deadline takes its place. Every exit clears the
 * published handle and emits "down"; requests left queued between log-ins are failed before the
 * next attempt.
 */
#include "rithmic_link/order_session.hpp"

#include <fmt/format.h>

#include <optional>
#include <utility>
#include <variant>

#include "core/log.hpp"
#include "rithmic/codec.hpp"
#include "rithmic/requests.hpp"
#include "rithmic/session_messages.hpp"
#include "rithmic_link/account.hpp"
#include "rithmic_link/link.hpp"
#include "rithmic_link/order_flow.hpp"
#include "rithmic_link/state.hpp"
#include "rithmic_link/ticker.hpp"
#include "runtime/interval.hpp"
#include "runtime/select.hpp"
#include "runtime/timer.hpp"

namespace dk {
namespace {

// Replaces the shared handle under its own lock. Passing nullopt withdraws it, so the pnl
// session's wait finds no account until the next log-in publishes one.
void publish_handle(Context& ctx, std::optional<RithmicOrderHandle> handle) {
  RithmicState& state = rithmic_state(ctx);
  std::lock_guard lock(state.order_handle_mu);
  state.order_handle = std::move(handle);
}

// insert_or_assign means a later price type for the same basket overwrites the earlier one.
void note_kind(Context& ctx, std::string basket_id, std::int32_t price_type) {
  RithmicState& state = rithmic_state(ctx);
  std::lock_guard lock(state.order_kinds_mu);
  state.order_kinds.insert_or_assign(std::move(basket_id), price_type);
}

// The result of try_send is ignored: the command may already have stopped waiting, and then nobody
// receives the reply.
void answer(const RithmicOrderRequest& request, Result<std::string> result) {
  (void)request.reply.try_send(std::move(result));
}

std::string heartbeat_frame() { return rithmic::encode(rithmic::RequestHeartbeat{}); }

// The order plant from the log-in to the end of the session; an error text, or nothing when it simply ended.
Task<std::optional<std::string>> order_once(Context& ctx, const RithmicOptions& options, const RithmicEmit& emit,
                                            const RithmicCreds& creds, RithmicOrderReceiver& requests, Notify& stop) {
  // Every failure comes back as error text, which the outer loop scans for "session stopped" and
  // "permission denied".
  Result<RithmicLogin> login =
      co_await rithmic_login(options, creds.user, creds.password, creds.system, rithmic::Plant::order);
  if (!login) co_return login.error();
  RithmicSocket& socket = login->socket;
  // The log-in info request opens the setup exchange, and `setup.take` answers each reply that
  // follows.
  const std::string login_info = rithmic::encode(rithmic::RequestLoginInfo{});
  Result<void> sent = co_await socket.send(rithmic_binary(login_info));
  if (!sent) co_return sent.error();

  RithmicOrderSetup setup;
  // The deadline is computed once, so pings and other frames during setup do not extend it.
  const auto setup_deadline = std::chrono::steady_clock::now() + options.order_setup_wait;
  while (!setup.complete()) {
    auto got = co_await select(socket.next(), deadline_at(setup_deadline));
    // Index 1 means the setup deadline fired; the loop stops and `has_account` decides what
    // happens next.
    if (got.index() == 1) break;
    std::optional<Result<WsMessage>> item = std::move(std::get<0>(got));
    if (!item) break;
    if (!item->has_value()) co_return std::string(item->error());
    WsMessage& message = **item;
    // Pings are answered during setup too, not only in the main loop.
    if (message.kind == WsKind::ping) {
      Result<void> pong = co_await socket.send(rithmic_pong(std::move(message.payload)));
      if (!pong) co_return pong.error();
      continue;
    }
    if (message.kind != WsKind::binary) continue;
    // `take` yields the next request to send, or nothing when this reply needs no follow-up; an
    // error ends the cycle.
    Result<std::optional<std::string>> step = setup.take(message.payload);
    if (!step) co_return std::string(step.error());
    if (*step) {
      Result<void> request_sent = co_await socket.send(rithmic_binary(std::move(**step)));
      if (!request_sent) co_return request_sent.error();
    }
  }
  // Setup may end incomplete, on the deadline or a closed stream, and the session still goes on as
  // long as an account was found.
  if (!setup.has_account()) co_return std::string("no tradable account on this Rithmic login");

  RithmicOrderHandle handle = setup.handle();
  const std::string subscribe = rithmic::encode(
      rithmic::order_updates_request({handle.account_id, handle.fcm_id, handle.ib_id}));
  sent = co_await socket.send(rithmic_binary(subscribe));
  if (!sent) co_return sent.error();

  Interval heartbeat(rithmic_heartbeat_period(options, login->heartbeat_interval));
  const std::string account_id = handle.account_id;
  // The handle is published only after the subscription was sent, so the pnl session waits at
  // least until this point.
  publish_handle(ctx, std::move(handle));
  emit("rithmic-orders", "\"up\"");
  log::info("rithmic", "order session up on account {}", account_id);
  co_await heartbeat.tick();

  Context* c = &ctx;
  // Each basket's price type reported by the flow goes into the shared `order_kinds` map under its
  // lock.
  RithmicOrderFlow flow(emit, [c](std::string basket, std::int32_t price_type) {
    note_kind(*c, std::move(basket), price_type);
  });
  // Meaningful only while `flow.pending()`; it is set when a request is sent.
  std::chrono::steady_clock::time_point reply_deadline{};
  for (;;) {
    std::size_t which = 0;
    std::optional<Result<WsMessage>> item;
    std::optional<RithmicOrderRequest> request;
    bool channel_closed = false;
    // Index 3 means the request channel in this branch and the reply deadline in the other one,
    // which is why the index-3 handling below checks `flow.pending()` first.
    if (!flow.pending()) {
      auto got = co_await select(stop.notified(), heartbeat.tick(), socket.next(), requests.recv());
      which = got.index();
      if (which == 2) item = std::move(std::get<2>(got));
      if (which == 3) {
        std::optional<RithmicOrderRequest> next = std::move(std::get<3>(got));
        if (next) {
          request.emplace(std::move(*next));
        } else {
          channel_closed = true;
        }
      }
    } else {
      // While a reply is awaited, later requests stay queued in the channel.
      auto got = co_await select(stop.notified(), heartbeat.tick(), socket.next(), deadline_at(reply_deadline));
      which = got.index();
      if (which == 2) item = std::move(std::get<2>(got));
    }

    // The "session stopped" text is what makes the outer loop return instead of reconnecting.
    if (which == 0) {
      co_await rithmic_encode_logout(options, socket);
      co_return std::string("session stopped");
    }
    if (which == 1) {
      Result<void> beat = co_await socket.send(rithmic_binary(heartbeat_frame()));
      if (!beat) co_return beat.error();
      continue;
    }
    if (which == 3) {
      // Here index 3 was the reply deadline, so the flow is told its reply is overdue.
      if (flow.pending()) {
        flow.time_out();
        continue;
      }
      // The channel closed because no sender is left; the cycle ends with no error text.
      if (channel_closed) co_return std::nullopt;
      // A request whose command has given up before it was sent stays unsent.
      if (!rithmic_claim_for_sending(*request)) continue;
      Result<void> request_sent = co_await socket.send(rithmic_binary(std::move(request->frame)));
      // A failed send fails this request with the send error and ends the cycle.
      if (!request_sent) {
        answer(*request, fail(request_sent.error()));
        co_return std::nullopt;
      }
      // The reply sender moves into the pending entry's callback, so from here on the flow decides
      // when and how the command is answered.
      ChannelSender<Result<std::string>> reply = std::move(request->reply);
      RithmicPendingRequest pending;
      pending.description = std::move(request->description);
      pending.reply_template = request->reply_template;
      pending.price_types = std::move(request->price_types);
      pending.answer = [reply](Result<std::string> result) { (void)reply.try_send(std::move(result)); };
      flow.start(std::move(pending));
      // The reply wait counts from the end of the send.
      reply_deadline = std::chrono::steady_clock::now() + options.order_reply_wait;
      continue;
    }
    if (!item) co_return std::nullopt;
    if (!item->has_value()) co_return std::string(item->error());
    WsMessage& message = **item;
    if (message.kind == WsKind::ping) {
      Result<void> pong = co_await socket.send(rithmic_pong(std::move(message.payload)));
      if (!pong) co_return pong.error();
      continue;
    }
    if (message.kind != WsKind::binary) continue;
    // `take` returns text only when the session must end.
    if (std::optional<std::string> failed = flow.take(message.payload)) co_return failed;
  }
}

}  // namespace

Task<void> rithmic_order_session(Context& ctx, RithmicEmit emit, RithmicCreds creds, RithmicOrderReceiver requests,
                                 std::shared_ptr<Notify> stop) {
  // The options are read once per session task, so a later `set_rithmic_options` applies only to
  // sessions started afterwards.
  const RithmicOptions options = rithmic_options(ctx);
  std::chrono::milliseconds retry_delay = options.retry_first;
  for (;;) {
    // Requests that arrived while no log-in was up are failed here with an explicit "NOT placed",
    // so none of them is sent late after a reconnect.
    while (std::optional<RithmicOrderRequest> waiting = requests.try_recv()) {
      answer(*waiting, fail(fmt::format("the Rithmic order session was down before the {} was sent -- it was NOT placed",
                                        waiting->description)));
    }
    const auto attempt_started = std::chrono::steady_clock::now();
    const std::optional<std::string> error = co_await order_once(ctx, options, emit, creds, requests, *stop);
    // Both cases are matched by substring in the error text.
    const bool stopped = error && error->find("session stopped") != std::string::npos;
    const bool throttled = error && error->find("permission denied") != std::string::npos;
    if (!error) {
      log::info("rithmic", "order session closed");
    } else if (!stopped) {
      log::warn("rithmic", "order session error: {}", *error);
    }
    // Runs on every exit, including a stop, before the stop check returns.
    publish_handle(ctx, std::nullopt);
    emit("rithmic-orders", "\"down\"");
    if (stopped) co_return;
    if (throttled) {
      log::warn("rithmic", "order login throttled -- cooling down for 2 minutes");
      co_await sleep_for(options.throttled_wait);
      continue;
    }
    // The attempt is timed from before the log-in; an attempt lasting at least `long_attempt`
    // resets the backoff to its first delay.
    const bool long_attempt = std::chrono::steady_clock::now() - attempt_started >= options.long_attempt;
    retry_delay = rithmic_next_retry_delay(retry_delay, options.retry_first, options.retry_cap, long_attempt);
    co_await sleep_for(retry_delay);
  }
}

}  // namespace dk
