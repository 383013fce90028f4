/*
 * Keeps at most one running trade-stream task in the context's AlpacaStreamSlot. stop_locked
 * aborts the running handle and moves it to `retired`, start spawns a replacement, and the wait
 * joins all of them. The slot is read and changed only under its mutex, while the key source is
 * called with the lock released.
 */
#include "alpaca_stream/stream_control.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "alpaca_stream/stream_slot.hpp"
#include "alpaca_stream/trade_stream.hpp"

namespace dk {
namespace {

// Takes the running task out and aborts it, keeping its handle among the retired (until it has ended); true when
// there was one.
bool stop_locked(AlpacaStreamSlot& slot) {
  // Finished retired handles are dropped first, so the list holds only tasks that may still be
  // ending.
  std::erase_if(slot.retired, [](const TaskHandle& h) { return h.finished(); });
  TaskHandle handle = std::exchange(slot.handle, TaskHandle());
  if (!handle) return false;
  handle.abort();
  slot.retired.push_back(std::move(handle));
  return true;
}

}  // namespace

void set_alpaca_stream_keys(Context& ctx, AlpacaKeySource keys) {
  AlpacaStreamSlot& slot = alpaca_stream_slot(ctx);
  std::lock_guard lock(slot.mutex);
  slot.keys = std::move(keys);
}

void alpaca_signal_stream_stop(Context& ctx) {
  AlpacaStreamSlot& slot = alpaca_stream_slot(ctx);
  std::lock_guard lock(slot.mutex);
  stop_locked(slot);
}

void alpaca_start_stream(Context& ctx, AppHandle& app, std::string ticker) {
  AlpacaStreamSlot& slot = alpaca_stream_slot(ctx);
  AlpacaKeySource keys;
  bool stopped = false;
  {
    std::lock_guard lock(slot.mutex);
    stopped = stop_locked(slot);
    keys = slot.keys;
  }
  // keys() runs without the lock, so a slow key source does not hold up stop calls.
  const AlpacaStore store = keys ? keys() : AlpacaStore{};
  const std::optional<AlpacaKeyPair>& pair = store.paper_mode ? store.paper : store.live;
  if (!pair) {
    if (stopped) app.emit(kAlpacaStreamEvent, "\"down\"");
    return;
  }
  std::lock_guard lock(slot.mutex);
  // Stops again under the second lock: another start may have spawned a feed while the keys were
  // read, and that feed must not be left running.
  stop_locked(slot);
  slot.handle = spawn(alpaca_trade_stream(ctx, app, AlpacaStreamInputs{pair->key, pair->secret, std::move(ticker)},
                                          slot.retired));
}

void alpaca_stream_wait_stopped(Context& ctx) {
  AlpacaStreamSlot& slot = alpaca_stream_slot(ctx);
  std::vector<TaskHandle> all;
  {
    std::lock_guard lock(slot.mutex);
    // The handles are copied so the waits happen without the lock, letting a stop or start proceed
    // meanwhile.
    all = slot.retired;
    if (slot.handle) all.push_back(slot.handle);
  }
  for (const TaskHandle& h : all) {
    // A wait that throws is ignored, so every handle is still waited on.
    try {
      h.wait();
    } catch (...) {
    }
  }
}

}  // namespace dk
