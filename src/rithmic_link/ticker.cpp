/*
 * Streams one contract's quotes, trades and order-by-order book. Each log-in resolves the symbol
 * to a contract, either directly, from the shared directory or by asking the plant, and subscribes
 * to market data and depth by order. It then feeds every binary frame to
 * `rithmic_ticker_dispatch`, which emits to the page. The outer loop reconnects with doubling
 * backoff, waits out throttling, and returns for good on stop or when no contract exists. Starting
 * a ticker stops the previous one.
 */
#include "rithmic_link/ticker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "core/log.hpp"
#include "rithmic/codec.hpp"
#include "rithmic/session_messages.hpp"
#include "rithmic_link/account.hpp"
#include "rithmic_link/dispatch.hpp"
#include "rithmic_link/front_month.hpp"
#include "rithmic_link/link.hpp"
#include "rithmic_link/state.hpp"
#include "runtime/interval.hpp"
#include "runtime/select.hpp"
#include "runtime/timer.hpp"

namespace dk {
namespace {

// Wall-clock seconds come from the options' clock, not directly from the system clock.
std::int64_t unix_seconds(const RithmicOptions& options) {
  return std::chrono::duration_cast<std::chrono::seconds>(options.wall_clock().time_since_epoch()).count();
}

Task<Result<std::string>> resolve_on_socket(Context& ctx, const RithmicOptions& options, RithmicSocket& socket,
                                            const std::string& symbol) {
  // A root that already names a contract is used as it is.
  const std::string product(rithmic_symbol_root(symbol));
  if (rithmic_root_is_contract(product)) co_return product;
  // A directory hit skips the plant query.
  if (auto hit = rithmic_directory_find(ctx, product)) co_return std::move(*hit);
  Result<std::string> contract = co_await rithmic_front_month_on(options, socket, product);
  if (!contract) {
    const std::string& error = contract.error();
    // Not-found errors get the "no contract for" prefix, which the outer loop matches to stop
    // retrying; any other failure keeps retrying.
    if (error.find("no front-month contract") != std::string::npos || error.find("no data") != std::string::npos) {
      co_return fail(fmt::format("no contract for {} on {}: {}", symbol, kRithmicExchange, error));
    }
    co_return fail(fmt::format("front-month resolve failed for {}: {}", symbol, error));
  }
  log::info("rithmic", "front month {} -> {}", product, *contract);
  // Only successful resolutions are cached.
  rithmic_directory_insert(ctx, product, *contract);
  co_return contract;
}

// One log-in until it ends; always ends with an error text.
Task<std::string> ticker_once(Context& ctx, const RithmicOptions& options, const RithmicEmit& emit,
                              const RithmicCreds& creds, const std::string& symbol, Notify& stop) {
  Result<RithmicLogin> login =
      co_await rithmic_login(options, creds.user, creds.password, creds.system, rithmic::Plant::ticker);
  if (!login) co_return login.error();
  RithmicSocket& socket = login->socket;
  Result<std::string> contract = co_await resolve_on_socket(ctx, options, socket, symbol);
  if (!contract) co_return contract.error();
  Result<void> sent = co_await socket.send(
      rithmic_binary(rithmic::encode(rithmic::market_data_request(*contract, kRithmicExchange))));
  if (!sent) co_return sent.error();
  sent = co_await socket.send(
      rithmic_binary(rithmic::encode(rithmic::depth_by_order_request(*contract, kRithmicExchange))));
  if (!sent) co_return sent.error();

  TickerDispatch ticker;
  ticker.symbol = symbol;
  ticker.book_throttle = options.book_throttle;
  ticker.last_book_emit = std::chrono::steady_clock::now();
  log::info("rithmic", "ticker subscribed: {}/{} (incl. MBO)", *contract, kRithmicExchange);
  emit("rithmic-stream", "\"up\"");

  Interval heartbeat(rithmic_heartbeat_period(options, login->heartbeat_interval));
  co_await heartbeat.tick();
  for (;;) {
    auto got = co_await select(stop.notified(), heartbeat.tick(), socket.next());
    if (got.index() == 0) {
      co_await rithmic_encode_logout(options, socket);
      co_return std::string("session stopped");
    }
    if (got.index() == 1) {
      rithmic::RequestHeartbeat beat;
      Result<void> beat_sent = co_await socket.send(rithmic_binary(rithmic::encode(beat)));
      if (!beat_sent) co_return beat_sent.error();
      continue;
    }
    std::optional<Result<WsMessage>> item = std::move(std::get<2>(got));
    // Unlike the order and pnl sessions, every way out here yields text, so each end other than a
    // stop is logged as a warning.
    if (!item) co_return std::string("stream ended");
    if (!item->has_value()) co_return std::string(item->error());
    WsMessage& message = **item;
    if (message.kind == WsKind::close) co_return std::string("server closed the connection");
    if (message.kind == WsKind::ping) {
      Result<void> pong = co_await socket.send(rithmic_pong(std::move(message.payload)));
      if (!pong) co_return pong.error();
      continue;
    }
    if (message.kind != WsKind::binary) continue;
    // The dispatch receives both wall-clock seconds and a steady time point, the latter measured
    // against `last_book_emit` as set above.
    const std::optional<std::string> failed = rithmic_ticker_dispatch(
        ticker, message.payload, unix_seconds(options), std::chrono::steady_clock::now(), emit);
    if (failed) co_return *failed;
  }
}

}  // namespace

// For example, with first = 1 s and cap = 30 s, short attempts give 2, 4, 8 and 16 s. Then 16 s is
// more than 15 s, so the delay becomes 30 s and stays there; a long attempt goes back to 1 s.
std::chrono::milliseconds rithmic_next_retry_delay(std::chrono::milliseconds current, std::chrono::milliseconds first,
                                                   std::chrono::milliseconds cap, bool long_attempt) {
  if (long_attempt) return first;
  if (current > cap / 2) return cap;
  return std::min(current * 2, cap);
}

Task<void> rithmic_ticker_session(Context& ctx, RithmicEmit emit, RithmicCreds creds, std::string symbol,
                                  std::shared_ptr<Notify> stop) {
  const RithmicOptions options = rithmic_options(ctx);
  std::chrono::milliseconds retry_delay = options.retry_first;
  for (;;) {
    const auto attempt_started = std::chrono::steady_clock::now();
    const std::string error = co_await ticker_once(ctx, options, emit, creds, symbol, *stop);
    // A stop emits "down" and returns without logging a warning.
    if (error.find("session stopped") != std::string::npos) {
      emit("rithmic-stream", "\"down\"");
      co_return;
    }
    log::warn("rithmic", "ticker session error: {}", error);
    emit("rithmic-stream", "\"down\"");
    // A throttled log-in waits `throttled_wait`, and `retry_delay` stays unchanged.
    if (error.find("permission denied") != std::string::npos) {
      log::warn("rithmic", "login throttled -- cooling down for 2 minutes");
      co_await sleep_for(options.throttled_wait);
      continue;
    }
    // "down" has already been emitted, so giving up here needs no further event.
    if (error.find("no contract for") != std::string::npos) co_return;
    const bool long_attempt = std::chrono::steady_clock::now() - attempt_started >= options.long_attempt;
    retry_delay = rithmic_next_retry_delay(retry_delay, options.retry_first, options.retry_cap, long_attempt);
    co_await sleep_for(retry_delay);
  }
}

Result<void> rithmic_start_ticker(Context& ctx, RithmicEmit emit, std::string symbol) {
  std::optional<RithmicCreds> creds = rithmic_load_creds(ctx);
  if (!creds) return fail(kRithmicConnectFirst);
  RithmicState& state = rithmic_state(ctx);
  const RithmicOptions options = rithmic_options(ctx);
  std::lock_guard lock(state.ticker_stop.mu);
  // The old ticker is only signalled, so it may still be logging out within its grace period while
  // the new one logs in.
  rithmic_signal_stop(options, std::exchange(state.ticker_stop.signal, std::nullopt));
  auto stop = std::make_shared<Notify>();
  TaskHandle task = spawn(rithmic_ticker_session(ctx, std::move(emit), std::move(*creds), std::move(symbol), stop));
  state.ticker_stop.signal = RithmicStopSignal{std::move(task), std::move(stop)};
  return {};
}

}  // namespace dk
