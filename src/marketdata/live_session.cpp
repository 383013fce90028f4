/*
 * Runs one live gateway session as a coroutine: connect, log in through control lines, subscribe
 * from twenty minutes back, then feed every byte read to a DBN decoder whose records go to a
 * LiveRecords. The line reader and the read buffer are shared by the log-in and the data phase,
 * and bytes that followed the last control line reach the decoder before the first data read. The
 * log-in has one overall deadline and each data read a silence limit. Success means the gateway
 * closed the stream with no error record seen.
 */
#include "marketdata/live_session.hpp"

#include <fmt/format.h>

#include <chrono>
#include <utility>
#include <variant>

#include "core/log.hpp"
#include "marketdata/dbn_decoder.hpp"
#include "marketdata/gateway_lines.hpp"
#include "marketdata/live_bars.hpp"
#include "marketdata/live_options.hpp"
#include "marketdata/live_records.hpp"
#include "marketdata/options.hpp"
#include "records/codec.hpp"
#include "runtime/select.hpp"
#include "runtime/tcp.hpp"
#include "runtime/timer.hpp"
#include "settings/config_state.hpp"

namespace dk {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Each read takes up to 64 KiB into the one buffer.
constexpr std::size_t kReadBytes = 64 * 1024;
// The eighth control line that is not a cram= challenge fails the log-in.
constexpr int kMaxLinesBeforeChallenge = 8;
// 1'200'000'000'000 ns is 1200 s, so replay starts 20 minutes before now.
constexpr std::int64_t kReplayNanos = 1'200'000'000'000;
// Trades more than 90 s older than the session's start feed the bars but never become prints.
constexpr std::int64_t kCutoffNanos = 90'000'000'000;

std::string duration_words(milliseconds d) {
  // Whole seconds print as seconds: 30000 ms gives "30 s", 1500 ms gives "1500 ms".
  if (d.count() % 1000 == 0) return fmt::format("{} s", d.count() / 1000);
  return fmt::format("{} ms", d.count());
}

std::int64_t unix_nanos(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The next control line, within the log-in's deadline.
Task<Result<std::string>> read_line(TcpStream& stream, GatewayLineReader& lines, std::vector<char>& buffer,
                                    steady_clock::time_point deadline, milliseconds limit) {
  // Buffered lines are returned before any read, and every read of the log-in shares the same
  // absolute deadline.
  for (;;) {
    auto line = lines.next_line();
    if (!line) co_return fail(line.error());
    if (*line) co_return std::move(**line);
    auto got = co_await select(stream.read(buffer), deadline_at(deadline));
    // Index 1 is the deadline firing before the read finished.
    if (got.index() == 1) {
      co_return fail(fmt::format("the live gateway did not complete the log-in within {}", duration_words(limit)));
    }
    Result<std::size_t>& n = std::get<0>(got);
    if (!n) co_return fail(fmt::format("the live gateway connection failed during the log-in: {}", n.error()));
    // A zero-byte read is the peer's orderly close.
    if (*n == 0) co_return fail("the live gateway closed the connection during the log-in");
    lines.append(std::string_view(buffer.data(), *n));
  }
}

Task<Result<void>> log_in(TcpStream& stream, GatewayLineReader& lines, std::vector<char>& buffer,
                          const std::string& key, const LiveOptions& o) {
  // One deadline covers the challenge, the reply's write and the reply's read together.
  const auto deadline = steady_clock::now() + o.login_timeout;
  std::string challenge;
  for (int i = 0;; ++i) {
    auto line = co_await read_line(stream, lines, buffer, deadline, o.login_timeout);
    if (!line) co_return fail(line.error());
    if (line->starts_with("cram=")) {
      challenge = line->substr(5);
      break;
    }
    if (i + 1 >= kMaxLinesBeforeChallenge) co_return fail("the live gateway sent no challenge");
  }
  // The write gets only the time left; an empty outcome is the timeout, and an inner failure is
  // the write's own error, hence the two checks.
  auto sent = co_await with_timeout(deadline - steady_clock::now(), stream.write_all(gateway_auth_line(challenge, key)));
  if (!sent) {
    co_return fail(fmt::format("the live gateway did not complete the log-in within {}", duration_words(o.login_timeout)));
  }
  if (!*sent) co_return fail(fmt::format("the live gateway connection failed during the log-in: {}", sent->error()));
  auto reply = co_await read_line(stream, lines, buffer, deadline, o.login_timeout);
  if (!reply) co_return fail(reply.error());
  // The reply line's text alone decides whether the log-in succeeded.
  co_return gateway_auth_outcome(*reply);
}

}  // namespace

void live_emit(AppHandle* app, std::string_view event, std::string payload_json) {
  // With no app every event is dropped, and an exception from emit is swallowed so it cannot end
  // the session.
  if (app == nullptr) return;
  try {
    app->emit(event, std::move(payload_json));
  } catch (...) {
  }
}

Task<Result<void>> databento_live_session(Context& ctx, AppHandle* app, std::vector<std::string> symbols) {
  const auto key = config_databento_key(ctx);
  if (!key) co_return fail("DATABENTO_API_KEY not set");
  if (!gateway_key_is_usable(*key)) co_return fail("the Databento key holds characters the live gateway cannot take");
  const LiveOptions o = live_options(ctx);
  const MarketDataOptions clocks = marketdata_options(ctx);

  auto connected = co_await TcpStream::connect(o.host, o.port, o.connect_timeout);
  if (!connected) co_return fail(fmt::format("could not connect to the live gateway: {}", connected.error()));
  TcpStream stream = std::move(*connected);
  std::vector<char> buffer(kReadBytes);
  GatewayLineReader lines;
  if (auto in = co_await log_in(stream, lines, buffer, *key, o); !in) co_return fail(in.error());

  // Wall time comes from the market-data clock, which tests can replace.
  const std::int64_t start_ns = unix_nanos(clocks.wall_now()) - kReplayNanos;
  if (auto sent = co_await stream.write_all(gateway_subscription(symbols, start_ns)); !sent) {
    co_return fail(fmt::format("the live gateway connection failed: {}", sent.error()));
  }

  log::info("databento", "live stream open ({} symbols)", symbols.size());
  // "up" is sent once the subscription is written, before any record arrives.
  live_emit(app, "databento-stream", "\"up\"");

  // symbols is moved only here, after its last uses in the subscription and the log line.
  LiveRecords records(std::move(symbols), unix_nanos(clocks.wall_now()) - kCutoffNanos, databento_live_bars(ctx),
                      clocks.steady_now, [app](const TradePrint& t) { live_emit(app, "databento-trade", json::to_json(t)); });
  // The callback never fails, so only the decoder's own errors from feed or finish end the session
  // here.
  DbnDecoder decoder([&records](std::string_view record) -> Result<void> {
    records.on_record(record);
    return {};
  });
  // Bytes read past the log-in reply already belong to the record stream.
  if (auto fed = decoder.feed(lines.take_rest()); !fed) co_return fail(fed.error());
  for (;;) {
    // The silence limit restarts with each read, so any data or heartbeat keeps the session open.
    auto got = co_await select(stream.read(buffer), deadline_in(o.silence_timeout));
    if (got.index() == 1) {
      co_return fail(fmt::format("the live gateway sent nothing for {}", duration_words(o.silence_timeout)));
    }
    Result<std::size_t>& n = std::get<0>(got);
    if (!n) co_return fail(fmt::format("the live gateway connection failed: {}", n.error()));
    // An orderly close leaves the loop, and finish still judges the bytes the decoder holds.
    if (*n == 0) break;
    if (auto fed = decoder.feed(std::string_view(buffer.data(), *n)); !fed) co_return fail(fed.error());
  }
  if (auto whole = decoder.finish(); !whole) co_return fail(whole.error());
  // A gateway that reported an error and then closed ended the stream because of it.
  if (records.gateway_error()) co_return fail(*records.gateway_error());
  co_return Result<void>();
}

}  // namespace dk
