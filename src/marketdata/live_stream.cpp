/*
 * Keeps at most one background stream task per Context in a mutex-guarded slot. The task loops
 * forever over live sessions, emitting "down" and sleeping a ReconnectPolicy delay after each.
 * Start aborts any earlier task before and after spawning, and stop swaps the handle out under the
 * lock and aborts it outside.
 */
#include "marketdata/live_stream.hpp"

#include <chrono>
#include <mutex>
#include <utility>

#include "core/log.hpp"
#include "marketdata/gateway_lines.hpp"
#include "marketdata/live_options.hpp"
#include "marketdata/live_session.hpp"
#include "marketdata/options.hpp"
#include "runtime/reconnect_policy.hpp"
#include "runtime/timer.hpp"

namespace dk {
namespace {

struct LiveStreamSlot {
  std::mutex mutex;
  TaskHandle handle;
};

Task<void> databento_stream_task(Context& ctx, AppHandle* app, std::vector<std::string> symbols) {
  // The policy measures attempts with the market-data steady clock.
  ReconnectPolicy backoff(ReconnectPolicy::gateway(), marketdata_options(ctx).steady_now);
  for (;;) {
    backoff.attempt_started();
    const Result<void> ended = co_await databento_live_session(ctx, app, symbols);
    if (!ended) log::warn("databento", "live stream down: {}", ended.error());
    live_emit(app, "databento-stream", "\"down\"");
    const std::chrono::milliseconds wait = backoff.next_delay();
    log::warn("databento", "reconnecting in {}ms", wait.count());
    // Read on every round, so a changed scale applies at the next wait: 1000 ms at scale 0.01
    // sleeps 10 ms.
    const double scale = live_options(ctx).backoff_scale;
    co_await sleep_for(std::chrono::duration_cast<std::chrono::nanoseconds>(wait * scale));
  }
}

}  // namespace

void databento_stream_stop(Context& ctx) {
  auto& slot = ctx.slot<LiveStreamSlot>();
  TaskHandle running;
  {
    std::lock_guard lock(slot.mutex);
    // The abort runs after the lock is released, never while the slot's mutex is held.
    running = std::exchange(slot.handle, TaskHandle());
  }
  if (running) running.abort();
}

void databento_start_live(Context& ctx, AppHandle& app, std::vector<std::string> symbols) {
  databento_stream_stop(ctx);
  if (symbols.empty()) return;
  TaskHandle started = spawn(databento_stream_task(ctx, &app, std::move(symbols)));
  auto& slot = ctx.slot<LiveStreamSlot>();
  TaskHandle previous;
  {
    std::lock_guard lock(slot.mutex);
    // Another start may have stored a handle since the stop above; it is aborted so only the
    // newest task remains.
    previous = std::exchange(slot.handle, started);
  }
  if (previous) previous.abort();
}

TaskHandle databento_stream_handle(Context& ctx) {
  auto& slot = ctx.slot<LiveStreamSlot>();
  std::lock_guard lock(slot.mutex);
  return slot.handle;
}

std::vector<std::string> live_stream_symbols(std::vector<std::string> symbols) {
  // Colon symbols are dropped first and uncounted, so the warning counts only the unsafe ones.
  std::erase_if(symbols, [](const std::string& s) { return s.find(':') != std::string::npos; });
  const std::size_t unsafe = std::erase_if(symbols, [](const std::string& s) { return !gateway_symbol_is_safe(s); });
  if (unsafe > 0) log::warn("databento", "dropped {} symbols that a subscription cannot carry", unsafe);
  return symbols;
}

}  // namespace dk
