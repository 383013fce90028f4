/*
 * Replays one-minute candles for a symbol over a dxlink websocket opened just for this request. It
 * resolves the streamer symbol and a quote token, connects, then answers each server reply in
 * turn. It sends auth on UNAUTHORIZED, a channel request on AUTHORIZED, the feed setup on
 * CHANNEL_OPENED and one subscription with fromTime on the first FEED_CONFIG. Candle rows are
 * gathered by bar time until the deadline, a close, or a quiet wait after subscribing, then
 * sorted. A refusal before authorisation passes the token to tasty_drop_quote_token.
 */
#include "tastytrade/candle_history.hpp"

#include <fmt/format.h>

#include <chrono>
#include <limits>
#include <unordered_map>
#include <utility>

#include "core/log.hpp"
#include "net/ws_client.hpp"
#include "records/orderings.hpp"
#include "runtime/timer.hpp"
#include "tastytrade/dxlink_messages.hpp"
#include "tastytrade/dxlink_rows.hpp"
#include "tastytrade/dxlink_session.hpp"
#include "tastytrade/options.hpp"
#include "tastytrade/quote_token.hpp"
#include "tastytrade/stream_options.hpp"
#include "tastytrade/stream_rows.hpp"
#include "tastytrade/streamer_symbol.hpp"

namespace dk {

namespace {

// Used for the channel request, the feed setup and the subscription alike, so all three must carry
// the same number.
constexpr int kHistoryChannel = 5;

// This is the field order the feed setup asks for. FEED_CONFIG may replace it, so rows are read
// using the layout kept in `fields`.
const std::vector<std::string>& candle_fields() {
  static const std::vector<std::string> kFields{"eventSymbol", "time", "open", "high", "low", "close", "volume"};
  return kFields;
}

// When overflow is set, the wrapped value is replaced by the int64 limit on the side that
// `negative` picks.
std::int64_t saturate(bool overflow, std::int64_t value, bool negative) {
  if (!overflow) return value;
  return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
}

}  // namespace

std::int64_t tasty_history_from_time(std::int64_t now_s, std::int64_t hours) {
  std::int64_t back = 0;
  // hours * 3600 overflows only with the sign of hours.
  const bool back_over = __builtin_mul_overflow(hours, std::int64_t{3600}, &back);
  const std::int64_t span = saturate(back_over, back, hours < 0);
  std::int64_t start = 0;
  const bool start_over = __builtin_sub_overflow(now_s, span, &start);
  // Example: now 1,700,000,000 and hours 24 give span 86,400 and start 1,699,913,600, which
  // becomes 1,699,913,600,000 ms. A positive span can only underflow, so it saturates to the
  // minimum.
  start = saturate(start_over, start, span > 0);
  std::int64_t ms = 0;
  const bool ms_over = __builtin_mul_overflow(start, std::int64_t{1000}, &ms);
  return saturate(ms_over, ms, start < 0);
}

Task<Result<std::vector<Candle>>> tasty_history_fetch(Context& ctx, std::string symbol, std::int64_t hours) {
  using Clock = std::chrono::steady_clock;
  const TastyStreamOptions options = tasty_stream_options(ctx);
  Result<std::string> streamer = co_await tasty_streamer_symbol(ctx, symbol);
  if (!streamer) co_return fail(streamer.error());
  TastyQuoteTokenOutcome credentials = co_await tasty_quote_token(ctx);
  if (!credentials.ok) co_return fail(credentials.error);
  const std::string token = credentials.value.token;
  // The address is checked before connecting, so a non-wss address is never dialled.
  if (!dxlink_url_is_wss(credentials.value.dxlink_url)) co_return fail("dxlink-url is not a wss:// address");

  WsOptions ws_options;
  ws_options.connect_timeout = options.connect_limit;
  ws_options.extra_ca_file = tasty_options(ctx).extra_ca_file;
  Result<WsClient> ws = co_await WsClient::connect(credentials.value.dxlink_url, ws_options);
  if (!ws) co_return fail(ws.error());
  if (Result<void> sent = co_await ws->send_text(dxlink_setup_text()); !sent) co_return fail(sent.error());

  const std::string candle_symbol = tasty_candle_symbol(*streamer);
  const std::int64_t from_time = tasty_history_from_time(options.unix_now(), hours);
  std::vector<std::string> fields = candle_fields();
  // Keyed by bar time, so a bar that is replayed again overwrites the earlier copy.
  std::unordered_map<std::int64_t, Candle> bars;
  bool auth_sent = false, authorised = false, subscription_sent = false;
  // The deadline is checked only at the top of the loop, so one receive wait can run past it.
  const Clock::time_point deadline = Clock::now() + options.history_budget;

  // Every failure that counts as a token refusal goes through here, so the token is dropped.
  auto refused = [&](std::string text) -> Result<std::vector<Candle>> {
    tasty_drop_quote_token(ctx, token);
    return fail(std::move(text));
  };

  for (;;) {
    if (Clock::now() > deadline) break;
    // Before subscribing, a timeout just loops again while the handshake continues. After
    // subscribing, a quiet wait ends the replay.
    const auto wait = subscription_sent ? options.history_wait_after : options.history_wait_before;
    std::optional<Result<std::optional<WsMessage>>> got = co_await with_timeout(wait, ws->receive());
    if (!got) {
      if (subscription_sent) break;
      continue;
    }
    Result<std::optional<WsMessage>>& received = *got;
    // A connection lost without a close frame may have cut the replay short: the bars so far are not the history.
    if (!received) co_return fail(received.error());
    if (!*received) break;  // the end after the server's close frame
    WsMessage& message = **received;
    if (message.kind == WsKind::close) break;
    if (message.kind == WsKind::ping) {
      if (Result<void> sent = co_await ws->send_pong(std::move(message.payload)); !sent) co_return fail(sent.error());
      continue;
    }
    if (message.kind != WsKind::text) continue;
    std::optional<DxIncoming> incoming = dxlink_read_incoming(message.payload);
    if (!incoming) continue;
    const std::string_view type = incoming->type;
    if (type == "FEED_DATA") {
      // Built from the current `fields`, which FEED_CONFIG may have reordered.
      const DxLayouts layouts{{"Candle", fields}};
      for (const DxBatch& batch : dxlink_batches(layouts, incoming->feed)) {
        if (batch.type != "Candle") continue;
        const DxCandleFields at(*batch.fields);
        for (std::size_t r = 0; r < batch.rows(); ++r) {
          if (auto bar = tasty_candle_bar(batch, at, r)) {
            bars[bar->time] = Candle{bar->time, bar->open, bar->high, bar->low, bar->close, bar->volume};
          }
        }
      }
      continue;
    }
    // Every other message is parsed as JSON to read its members; unparseable ones are skipped.
    Result<json::Value> parsed = json::Value::parse(message.payload);
    if (!parsed) continue;
    std::optional<std::string> out;
    if (type == "AUTH_STATE") {
      const std::string* state = dxlink_text(*parsed, "state");
      // auth_sent sends the token at most once. If a second UNAUTHORIZED arrives, it gets no
      // answer, and the loop runs to the deadline and ends as refused.
      if (state != nullptr && *state == "UNAUTHORIZED" && !auth_sent) {
        auth_sent = true;
        out = dxlink_auth_text(token);
      } else if (state != nullptr && *state == "AUTHORIZED") {
        authorised = true;
        out = dxlink_channel_request_text(kHistoryChannel);
      }
    } else if (type == "CHANNEL_OPENED") {
      out = dxlink_feed_setup_text(kHistoryChannel, json::Value(60), {{"Candle", candle_fields()}});
    } else if (type == "FEED_CONFIG") {
      DxLayouts layouts{{"Candle", fields}};
      dxlink_update_layouts(layouts, *parsed);
      // Adopts the server's field order for Candle, so later FEED_DATA rows are read in that
      // order.
      fields = std::move(layouts["Candle"]);
      // Subscribes only once; later FEED_CONFIG messages only update the layout.
      if (!subscription_sent) {
        subscription_sent = true;
        out = dxlink_subscription_text(kHistoryChannel, {dxlink_entry(candle_symbol, "Candle", from_time)});
      }
    } else if (type == "ERROR" && !authorised) {
      const std::string* text = dxlink_text(*parsed, "message");
      co_return refused(text != nullptr ? fmt::format("dxlink: {}", *text) : std::string("dxlink error"));
    }
    if (out) {
      if (Result<void> sent = co_await ws->send_text(std::move(*out)); !sent) co_return fail(sent.error());
    }
  }
  // Ending the loop without AUTHORIZED, whether by deadline, close or quiet wait, is reported as a
  // refused token.
  if (!authorised) co_return refused(kDxTokenRefused);

  (void)co_await ws->send_close();
  std::vector<Candle> list;
  list.reserve(bars.size());
  for (auto& entry : bars) list.push_back(entry.second);
  sort_bars_by_time(list);
  log::info(kDxLog, "history {}: {} bars ({}h window)", symbol, list.size(), hours);
  co_return list;
}

Task<Result<std::vector<Candle>>> tasty_history(Context& ctx, std::string symbol, std::optional<std::int64_t> hours) {
  // When hours is absent, 24 is used, so the window starts 86,400 seconds back.
  Result<std::vector<Candle>> bars = co_await tasty_history_fetch(ctx, symbol, hours.value_or(24));
  if (!bars) log::warn(kDxLog, "tasty_history {}: {}", symbol, std::string(bars.error()));
  co_return bars;
}

}  // namespace dk
