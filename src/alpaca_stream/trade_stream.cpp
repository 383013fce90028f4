/*
 * Runs the Alpaca trade stream as one coroutine. alpaca_trade_stream first waits for every earlier
 * stream task to end and counts itself in the shared slot. It then loops for ever: it calls
 * run_link, emits "down" and sleeps for the back-off delay. run_link opens one WebSocket and sends
 * the auth and subscribe texts. It then races the next incoming message against a ping timer,
 * forwards trades as page events, and returns what ended the link.
 */
#include "alpaca_stream/trade_stream.hpp"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "alpaca_stream/stream_frames.hpp"
#include "alpaca_stream/stream_options.hpp"
#include "alpaca_stream/stream_slot.hpp"
#include "core/log.hpp"
#include "net/ws_client.hpp"
#include "net/ws_read_ahead.hpp"
#include "records/codec.hpp"
#include "runtime/channel.hpp"
#include "runtime/interval.hpp"
#include "runtime/select.hpp"
#include "runtime/timer.hpp"

namespace dk {
namespace {

using Clock = std::chrono::steady_clock;
// Least gap between two emitted trades; a trade that comes sooner after the last emitted one is
// dropped, not queued. With an emit at 0 ms, trades at 25 and 39 ms are skipped and one at 40 ms
// goes out.
constexpr std::chrono::milliseconds kTradeSpacing{40};

// Counts a task body in the slot's live counter for as long as the guard lives, and raises
// most_live to the highest count seen.
struct LiveGuard {
  AlpacaStreamSlot& slot;
  explicit LiveGuard(AlpacaStreamSlot& s) : slot(s) {
    const int now = ++slot.live;
    int seen = slot.most_live.load();
    // On failure compare_exchange_weak reloads seen, so the loop retries only while most_live is
    // still below now. Example: live goes from 0 to 1 while most_live is 0, so most_live becomes
    // 1; a second body would push both to 2.
    while (now > seen && !slot.most_live.compare_exchange_weak(seen, now)) {
    }
  }
  ~LiveGuard() { --slot.live; }
};

// The state is sent as a JSON string, the text wrapped in quotes, such as "up" or "down".
void emit_state(AppHandle& app, std::string_view state) { app.emit(kAlpacaStreamEvent, fmt::format("\"{}\"", state)); }

// One link from connecting to its end: none when it ended cleanly (a close frame, the end of the stream after
// one), else what ended it, a connection lost without a close frame included.
Task<std::optional<std::string>> run_link(AppHandle& app, const AlpacaStreamOptions& options,
                                          const AlpacaStreamInputs& inputs) {
  WsOptions ws_options;
  ws_options.connect_timeout = options.connect_limit;
  ws_options.extra_ca_file = options.extra_ca_file;
  Result<WsClient> client = co_await WsClient::connect(options.url, ws_options);
  if (!client) co_return client.error();
  WsReadAhead link(std::move(*client));

  if (Result<void> sent = co_await link.ws().send_text(alpaca_auth_text(inputs.key, inputs.secret)); !sent) {
    co_return sent.error();
  }
  if (Result<void> sent = co_await link.ws().send_text(alpaca_subscribe_text(inputs.ticker)); !sent) {
    co_return sent.error();
  }
  log::info(kAlpacaLog, "trade stream open ({})", inputs.ticker);
  emit_state(app, "up");

  // Empty until the link's first emit, so the first trade of each link always goes out.
  std::optional<Clock::time_point> last_emit;
  Interval pings(options.ping_interval);
  // One tick is taken before the loop, and the idle clock starts only after it.
  co_await pings.tick();
  Clock::time_point last_heard = Clock::now();
  for (;;) {
    // Index 0 is the read-ahead's next message and index 1 the ping timer; whichever finishes
    // first decides this pass.
    auto got = co_await select(link.next(), pings.tick());
    if (got.index() == 1) {
      // The idle limit is checked only on a tick, so a silent link is noticed up to one ping
      // interval after the limit passes.
      if (Clock::now() - last_heard >= options.idle_limit) {
        co_return fmt::format("nothing heard for {} ms", options.idle_limit.count());
      }
      if (Result<void> sent = co_await link.ws().send_ping(); !sent) co_return sent.error();
      continue;
    }
    std::optional<Result<WsMessage>> item = std::move(std::get<0>(got));
    // Any outcome from the link resets the idle clock, including an end or an error. Our own pings
    // do not reset it.
    last_heard = Clock::now();
    // An empty item is the end of the stream, which counts as a clean end.
    if (!item) co_return std::nullopt;
    if (!*item) co_return item->error();
    WsMessage& message = **item;
    if (message.kind == WsKind::close) co_return std::nullopt;
    if (message.kind == WsKind::ping) {
      if (Result<void> sent = co_await link.ws().send_pong(std::move(message.payload)); !sent) co_return sent.error();
      continue;
    }
    if (message.kind != WsKind::text) continue;
    AlpacaFrame frame = alpaca_read_frame(message.payload);
    for (const TradePrint& trade : frame.trades) {
      const Clock::time_point now = options.now();
      // The spacing reads options.now, while the idle check above reads Clock::now directly.
      if (last_emit && std::chrono::duration_cast<std::chrono::milliseconds>(now - *last_emit) < kTradeSpacing) {
        continue;
      }
      last_emit = now;
      app.emit(kAlpacaTradeEvent, json::to_json(trade));
    }
    // All trades of a frame are emitted before its error ends the link.
    if (frame.error) co_return alpaca_error_frame_text(*frame.error);
  }
}

}  // namespace

Task<void> alpaca_trade_stream(Context& ctx, AppHandle& app, AlpacaStreamInputs inputs,
                               std::vector<TaskHandle> before) {
  // Failures and exceptions of older tasks are swallowed, because only their end matters: one link
  // per key means this task must not connect before they finish.
  for (const TaskHandle& older : before) {
    try {
      co_await older.join();
    } catch (...) {
    }
  }
  // Made after the waits, so live counts only bodies that are past them.
  LiveGuard live(alpaca_stream_slot(ctx));
  const AlpacaStreamOptions options = alpaca_stream_options(ctx);
  // attempt_started is called before each link, and next_delay after it, to get the back-off.
  ReconnectPolicy policy(options.backoff, options.now);
  for (;;) {
    policy.attempt_started();
    std::optional<std::string> error = co_await run_link(app, options, inputs);
    if (error) log::warn(kAlpacaLog, "trade stream down: {}", *error);
    // "down" goes out after every link, clean or not, so the page sees it before each reconnect
    // delay.
    emit_state(app, "down");
    const std::chrono::milliseconds delay = policy.next_delay();
    // When options.wait is set, it takes the place of the runtime's sleep_for.
    if (options.wait) {
      co_await options.wait(delay);
    } else {
      co_await sleep_for(delay);
    }
  }
}

}  // namespace dk
