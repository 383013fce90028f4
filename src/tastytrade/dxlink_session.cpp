/*
 * Runs one dxlink session as a coroutine: it gets quote-token credentials, opens a wss connection,
 * sends the set-up, then serves a loop over the next frame, a keep-alive tick, the user's wake-up
 * and an authorisation deadline. Server messages drive the handshake. UNAUTHORIZED leads to the
 * auth message, AUTHORIZED to the channel request, CHANNEL_OPENED to the feed set-up, and the
 * first FEED_CONFIG to the first subscription. FEED_DATA is cut into batches for the user. A
 * refused or expired token, the deadline and an ERROR before authorisation also drop the cached
 * token.
 */
#include "tastytrade/dxlink_session.hpp"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <utility>

#include "core/log.hpp"
#include "net/ws_client.hpp"
#include "net/ws_read_ahead.hpp"
#include "runtime/channel.hpp"
#include "runtime/interval.hpp"
#include "runtime/runtime.hpp"
#include "runtime/select.hpp"
#include "runtime/timer.hpp"
#include "tastytrade/options.hpp"
#include "tastytrade/quote_token.hpp"
#include "tastytrade/stream_options.hpp"

namespace dk {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

Task<DxSessionEnd> dxlink_session(Context& ctx, DxSessionSpec spec, DxUser& user) {
  const TastyStreamOptions options = tasty_stream_options(ctx);
  TastyQuoteTokenOutcome credentials = co_await tasty_quote_token(ctx);
  if (!credentials.ok) {
    // signed_out is passed through so the caller can tell a missing sign-in from other failures.
    co_return DxSessionEnd{fmt::format("quote token: {}", credentials.error), credentials.signed_out};
  }
  const std::string token = credentials.value.token;
  const std::string& url = credentials.value.dxlink_url;
  // The address is checked before any connection is tried.
  if (!dxlink_url_is_wss(url)) co_return DxSessionEnd{"dxlink-url is not a wss:// address"};
  if (spec.log_connecting) log::info(kDxLog, "connecting {}", dxlink_url_for_log(url));

  WsOptions ws_options;
  ws_options.connect_timeout = options.connect_limit;
  ws_options.extra_ca_file = tasty_options(ctx).extra_ca_file;
  Result<WsClient> client = co_await WsClient::connect(url, ws_options);
  if (!client) co_return DxSessionEnd{client.error()};
  // The authorisation deadline is measured from here, not from the start of the credential
  // request.
  const Clock::time_point connected = Clock::now();
  WsReadAhead link(std::move(*client));

  auto send = [&](std::string text) { return link.ws().send_text(std::move(text)); };
  if (Result<void> sent = co_await send(dxlink_setup_text()); !sent) co_return DxSessionEnd{sent.error()};

  DxLayouts layouts;
  // Layouts are seeded from the requested fields, so FEED_DATA that arrives before any FEED_CONFIG
  // can still be cut into rows.
  for (const auto& [type, fields] : spec.fields) layouts[type] = fields;
  Interval keepalive(options.keepalive);
  co_await keepalive.tick();
  Clock::time_point last_frame = Clock::now();
  bool auth_sent = false, authorised = false, subscribed = false;
  Notify never;
  // The local Notify is reachable by nothing else, so without a spec.wakeup the wake-up branch
  // never completes.
  Notify& wakeup = spec.wakeup != nullptr ? *spec.wakeup : never;
  // The refused-token limit, then a deadline too far away to matter.
  const Clock::time_point auth_deadline = connected + options.auth_limit;
  const Clock::time_point far = connected + std::chrono::hours(24 * 365);

  // Used for endings that mean the token itself was not accepted, so that token is not handed out
  // again from the cache.
  auto refused = [&](std::string text) {
    tasty_drop_quote_token(ctx, token);
    return DxSessionEnd{std::move(text)};
  };

  for (;;) {
    // The select is rebuilt on each pass: index 0 is a frame, 1 the keep-alive, 2 a wake-up and 3
    // the deadline. Once authorised is set, the next pass waits on the far deadline instead.
    auto got = co_await select(link.next(), keepalive.tick(), wakeup.notified(),
                               deadline_at(authorised ? far : auth_deadline));
    if (got.index() == 1) {
      // Idleness is checked only on keep-alive ticks, so detection comes at most one keep-alive
      // period late. Any frame, pings included, resets last_frame.
      if (Clock::now() - last_frame > options.idle_limit) {
        co_return DxSessionEnd{"idle timeout: no frames for 90s (half-open socket)"};
      }
      if (Result<void> sent = co_await send(dxlink_keepalive_text()); !sent) co_return DxSessionEnd{sent.error()};
      continue;
    }
    if (got.index() == 2) {
      // Wake-ups before the first subscription are dropped, because the subscription sent at the
      // first FEED_CONFIG already carries the wishes current then.
      if (!subscribed || !user.wishes_changed()) continue;
      std::string text = co_await user.subscription(false);
      if (Result<void> sent = co_await send(std::move(text)); !sent) co_return DxSessionEnd{sent.error()};
      user.subscribed(false, layouts);
      continue;
    }
    if (got.index() == 3) {
      // Reaching the deadline before AUTHORIZED counts as a refused token.
      if (!authorised) co_return refused(kDxTokenRefused);
      continue;
    }

    std::optional<Result<WsMessage>> item = std::move(std::get<0>(got));
    last_frame = Clock::now();
    if (!item) co_return DxSessionEnd{"stream ended"};
    if (!*item) co_return DxSessionEnd{item->error()};
    WsMessage& message = **item;
    if (message.kind == WsKind::close) co_return DxSessionEnd{"server closed"};
    if (message.kind == WsKind::ping) {
      if (Result<void> sent = co_await link.ws().send_pong(std::move(message.payload)); !sent) {
        co_return DxSessionEnd{sent.error()};
      }
      continue;
    }
    // Binary and pong frames are ignored.
    if (message.kind != WsKind::text) continue;
    std::optional<DxIncoming> incoming = dxlink_read_incoming(message.payload);
    if (!incoming) continue;
    const std::string_view type = incoming->type;
    // The batches point into message.payload, the incoming feed and the layouts; all three live
    // through user.data, and the user must not keep the batches afterwards.
    if (type == "FEED_DATA") {
      std::vector<DxBatch> batches = dxlink_batches(layouts, incoming->feed);
      if (!batches.empty()) user.data(batches);
      continue;
    }
    // The other messages are small: read them as a tree.
    Result<json::Value> parsed = json::Value::parse(message.payload);
    if (!parsed) continue;
    if (type == "AUTH_STATE") {
      const std::string* state = dxlink_text(*parsed, "state");
      if (state == nullptr) continue;
      // UNAUTHORIZED after authorisation ends the session. Before it, the token is sent only once;
      // repeats wait for AUTHORIZED or the deadline.
      if (*state == "UNAUTHORIZED") {
        if (authorised) co_return refused("deauthorized mid-stream (token expired)");
        if (auth_sent) continue;
        auth_sent = true;
        if (Result<void> sent = co_await send(dxlink_auth_text(token)); !sent) co_return DxSessionEnd{sent.error()};
      } else if (*state == "AUTHORIZED" && !authorised) {
        authorised = true;
        if (Result<void> sent = co_await send(dxlink_channel_request_text(spec.channel)); !sent) {
          co_return DxSessionEnd{sent.error()};
        }
      }
    } else if (type == "CHANNEL_OPENED") {
      if (Result<void> sent = co_await send(dxlink_feed_setup_text(spec.channel, spec.period, spec.fields)); !sent) {
        co_return DxSessionEnd{sent.error()};
      }
    } else if (type == "FEED_CONFIG") {
      // Layouts are updated on every FEED_CONFIG. Only the first one sends a subscription; later
      // ones just tell the user.
      dxlink_update_layouts(layouts, *parsed);
      if (subscribed) {
        user.config_again();
        continue;
      }
      subscribed = true;
      std::string text = co_await user.subscription(true);
      if (Result<void> sent = co_await send(std::move(text)); !sent) co_return DxSessionEnd{sent.error()};
      user.subscribed(true, layouts);
    } else if (type == "ERROR") {
      const std::string* text = dxlink_text(*parsed, "message");
      std::string end = text != nullptr ? fmt::format("dxlink: {}", *text) : std::string("dxlink error");
      // An ERROR always ends the session; before authorisation it also drops the token.
      if (!authorised) co_return refused(std::move(end));
      co_return DxSessionEnd{std::move(end)};
    }
  }
}

}  // namespace dk
