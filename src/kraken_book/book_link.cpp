/*
 * Runs one WebSocket link of a book feed as a coroutine, and sleeps the back-off between two
 * links. run_book_link connects, sends each subscription in order, calls the opened hook, then
 * loops on a select between the next read-ahead message and the ping interval until the peer
 * closes, the stream ends or a step fails. book_backoff_wait is the pause a stream takes before
 * its next run_book_link.
 */
#include "kraken_book/book_link.hpp"

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <utility>

#include "net/ws_client.hpp"
#include "net/ws_read_ahead.hpp"
#include "runtime/channel.hpp"
#include "runtime/interval.hpp"
#include "runtime/runtime.hpp"
#include "runtime/select.hpp"
#include "runtime/timer.hpp"

namespace dk {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

Task<Result<void>> run_book_link(const KrakenBookOptions& options, std::string url,
                                 std::vector<std::string> subscriptions, const BookLinkHooks& hooks) {
  WsOptions ws_options;
  ws_options.connect_timeout = options.connect_limit;
  ws_options.extra_ca_file = options.extra_ca_file;
  Result<WsClient> client = co_await WsClient::connect(std::move(url), ws_options);
  if (!client) co_return fail(client.error());
  WsReadAhead link(std::move(*client), 16);
  for (std::string& text : subscriptions) {
    if (Result<void> sent = co_await link.ws().send_text(std::move(text)); !sent) co_return fail(sent.error());
  }
  if (hooks.opened) hooks.opened();

  Interval pings(options.ping_interval);
  // Consuming the immediate tick here makes the first ping go out one interval after the link
  // opened rather than at once.
  co_await pings.tick();  // the first tick is immediate
  Clock::time_point last_heard = Clock::now();
  for (;;) {
    auto got = co_await select(link.next(), pings.tick());
    if (got.index() == 1) {
      // The limit is checked only on ping ticks, so a silent link ends between the limit and one
      // interval later: with 10 s pings and a 30 s limit, after 30 to 40 s of silence.
      if (Clock::now() - last_heard >= options.idle_limit) {
        co_return fail(fmt::format("no data for {} ms", options.idle_limit.count()));
      }
      if (Result<void> sent = co_await link.ws().send_ping(); !sent) co_return fail(sent.error());
      continue;
    }
    std::optional<Result<WsMessage>> item = std::move(std::get<0>(got));
    // An empty item is the end of the read-ahead stream, taken as a normal end.
    if (!item) co_return Result<void>{};
    if (!*item) co_return fail(item->error());
    // Any message counts as heard, pongs and pings included.
    last_heard = Clock::now();
    WsMessage& message = **item;
    switch (message.kind) {
      case WsKind::text:
        if (hooks.text) hooks.text(message.payload);
        break;
      case WsKind::ping:
        if (Result<void> sent = co_await link.ws().send_pong(std::move(message.payload)); !sent) {
          co_return fail(sent.error());
        }
        break;
      case WsKind::close:
        (void)co_await link.ws().send_close(1000);
        co_return Result<void>{};
      default:
        break;
    }
  }
}

Task<void> book_backoff_wait(const KrakenBookOptions& options, std::string_view stream,
                             std::chrono::milliseconds delay) {
  if (options.backoff_seen) options.backoff_seen(stream, delay);
  // The max keeps a divisor of 0 from dividing by zero; with divisor 10, a 5 s back-off sleeps 500
  // ms.
  co_await sleep_for(delay / std::max(1u, options.backoff_divisor));
}

}  // namespace dk
