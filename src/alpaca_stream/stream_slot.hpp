#pragma once
// The process-wide slot of the Alpaca trade stream: the handle of the running task (at most one), the aborted ones
// that may still be winding down (Alpaca allows one link per key, so a new task connects only after they ended), and
// where the keys come from: a function the application wires to the stored Alpaca credentials ("no keys" until
// then, so nothing streams without them).
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "core/context.hpp"
#include "records/credentials.hpp"
#include "runtime/runtime.hpp"

namespace dk {

using AlpacaKeySource = std::function<AlpacaStore()>;

struct AlpacaStreamSlot {
  std::mutex mutex;
  TaskHandle handle;
  std::vector<TaskHandle> retired;
  AlpacaKeySource keys;
  // Task bodies past their wait for the older ones, now and the most ever at once (tests check it never passes 1).
  std::atomic<int> live{0};
  std::atomic<int> most_live{0};
};

inline AlpacaStreamSlot& alpaca_stream_slot(Context& ctx) { return ctx.slot<AlpacaStreamSlot>(); }

// Where alpaca_stream_start reads the current Store record (the application passes the Alpaca credential cache).
void set_alpaca_stream_keys(Context& ctx, AlpacaKeySource keys);

}  // namespace dk
