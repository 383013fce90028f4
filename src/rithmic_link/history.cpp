/*
 * Fetches minute or daily bars for a symbol: it resolves the front-month contract, then runs a
 * time-bar replay on a history-plant socket kept in the shared state between calls. history_mu
 * lets one replay run at a time and guards that socket. A replay reads frames until the line goes
 * quiet or the total time runs out, collecting bars in a map so they come back ascending and once
 * per time. Three cases lead to one retry on a fresh login: a failed send, a socket found already
 * ended, or an empty answer on a socket idle too long.
 */
#include "rithmic_link/history.hpp"

#include <algorithm>
#include <map>
#include <variant>

#include "core/log.hpp"
#include "rithmic/codec.hpp"
#include "rithmic/requests.hpp"
#include "rithmic/time_bar_messages.hpp"
#include "rithmic/time_bars.hpp"
#include "rithmic_link/account.hpp"
#include "rithmic_link/dispatch.hpp"
#include "rithmic_link/front_month.hpp"
#include "rithmic_link/link.hpp"
#include "rithmic_link/state.hpp"
#include "runtime/blocking.hpp"
#include "runtime/select.hpp"
#include "runtime/timer.hpp"

namespace dk {
namespace {

// Records what one replay read saw: whether any message came, whether the stream ended before any
// did, and the bars taken.
struct ReadOutcome {
  bool received = false;
  // The stream had ended (closed or lost) before any frame of the reply: the gateway had let the socket go.
  bool ended_unheard = false;
  std::map<std::int64_t, Candle> bars;
};

Task<Result<void>> read_replay(const RithmicOptions& options, RithmicSocket& socket, const std::string& contract,
                               rithmic::BarType type, ReadOutcome& out) {
  const auto deadline = std::chrono::steady_clock::now() + options.history_total;
  bool heard = false;
  for (;;) {
    // Each wait lasts history_quiet, cut short by the overall deadline. If the timer wins, the
    // replay has gone quiet and ends as a success with the bars collected so far.
    const auto quiet = std::min(deadline, std::chrono::steady_clock::now() + options.history_quiet);
    auto got = co_await select(socket.next(), deadline_at(quiet));
    if (got.index() == 1) co_return Result<void>{};
    std::optional<Result<WsMessage>> item = std::move(std::get<0>(got));
    if (!item) {
      // A stream end or read error before any non-close message marks the socket as already
      // dropped, which lets the caller retry.
      out.ended_unheard = !heard;
      co_return Result<void>{};
    }
    if (!item->has_value()) {
      out.ended_unheard = !heard;
      co_return fail(item->error());
    }
    // Any message, a close included, counts as received for the idle timestamp. Only non-close
    // messages count as heard.
    out.received = true;
    const WsMessage& message = **item;
    if (message.kind == WsKind::close) {  // the gateway is ending the connection: nothing more comes
      out.ended_unheard = !heard;
      co_return Result<void>{};
    }
    heard = true;
    if (std::chrono::steady_clock::now() >= deadline) co_return Result<void>{};
    // Pings and other non-binary messages are skipped here without an answer.
    if (message.kind != WsKind::binary) continue;
    if (auto failed = rithmic_history_take(out.bars, message.payload, contract, type)) co_return fail(*failed);
  }
}

}  // namespace

Task<Result<std::vector<Candle>>> rithmic_history_bars(Context& ctx, std::string symbol, std::int64_t minutes,
                                                       bool daily, RithmicCreds creds) {
  Result<std::string> contract = co_await rithmic_resolve_front_month(ctx, symbol, creds);
  if (!contract) co_return fail(contract.error());
  RithmicState& state = rithmic_state(ctx);
  const RithmicOptions options = rithmic_options(ctx);
  const rithmic::BarType type = daily ? rithmic::BarType::daily : rithmic::BarType::minute;
  // The lock is held across both attempts, so no other replay uses or replaces the shared socket
  // meanwhile.
  auto guard = co_await state.history_mu.lock();
  bool long_idle = true;
  {
    std::lock_guard lock(state.history_used_mu);
    // This is judged once, before any attempt. It is true when no replay has used the socket yet
    // or the last use is older than history_idle.
    long_idle = !state.history_last_used ||
                std::chrono::steady_clock::now() - *state.history_last_used > options.history_idle;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool opened = false;
    if (!state.history_socket) {
      Result<RithmicLogin> login =
          co_await rithmic_login(options, creds.user, creds.password, creds.system, rithmic::Plant::history);
      if (!login) co_return fail(login.error());
      state.history_socket = std::move(login->socket);
      opened = true;
    }
    const std::int64_t now_seconds =
        std::chrono::duration_cast<std::chrono::seconds>(options.wall_clock().time_since_epoch()).count();
    const std::string request = rithmic::encode(
        rithmic::time_bar_replay_request(*contract, kRithmicExchange, type, now_seconds, minutes));
    Result<void> sent = co_await state.history_socket->send(rithmic_binary(request));
    // A failed send drops the socket, so the second attempt logs in afresh. A second failure is
    // returned to the caller.
    if (!sent) {
      state.history_socket.reset();
      if (attempt == 0) continue;
      co_return fail(sent.error());
    }
    ReadOutcome read;
    Result<void> done = co_await read_replay(options, *state.history_socket, *contract, type, read);
    // Only the first attempt retries here. On the second attempt, an ended stream returns whatever
    // read_replay returned.
    if (read.ended_unheard && attempt == 0) {
      state.history_socket.reset();
      log::warn("rithmic", "history {}: the history connection had ended -- retrying on a fresh login", symbol);
      continue;
    }
    if (!done) co_return fail(done.error());
    std::vector<Candle> bars;
    bars.reserve(read.bars.size());
    for (auto& [time, candle] : read.bars) bars.push_back(candle);
    // The use time moves only when the socket was new or actually answered, so a silent socket
    // keeps ageing.
    if (opened || read.received) {
      std::lock_guard lock(state.history_used_mu);
      state.history_last_used = std::chrono::steady_clock::now();
    }
    // An empty answer on a reused socket after a long idle is treated as stale. The socket is
    // logged out and the replay is retried once on a fresh login.
    if (bars.empty() && !opened && attempt == 0 && long_idle) {
      std::optional<RithmicSocket> stale = std::exchange(state.history_socket, std::nullopt);
      co_await rithmic_encode_logout(options, *stale);
      log::warn("rithmic", "history {}: empty on a long-idle socket -- retrying on a fresh login", symbol);
      continue;
    }
    log::info("rithmic", "history {} -> {}: {} bars ({}m window)", symbol, *contract, bars.size(), minutes);
    co_return bars;
  }
  co_return std::vector<Candle>{};
}

Task<Result<std::vector<Candle>>> rithmic_history(Context& ctx, std::string symbol,
                                                  std::optional<std::uint64_t> minutes) {
  // Loading blocks on the credential store, so it goes through run_blocking.
  std::optional<RithmicCreds> creds = co_await run_blocking([&] { return rithmic_load_creds(ctx); });
  if (!creds) co_return fail(kRithmicConnectFirst);
  // The window is clamped to 2^62 so the conversion to int64 cannot overflow. Absent minutes give
  // 1440.
  const std::int64_t window =
      static_cast<std::int64_t>(std::min<std::uint64_t>(minutes.value_or(1440), std::uint64_t{1} << 62));
  co_return co_await rithmic_history_bars(ctx, std::move(symbol), window, false, std::move(*creds));
}

}  // namespace dk
