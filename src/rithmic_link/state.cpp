/*
 * Gives access to the shared options and stops sessions in two steps. A stop notifies the session
 * once, so it can log out, and also spawns a task that aborts it after `stop_grace` in any case.
 */
#include "rithmic_link/state.hpp"

#include <utility>

#include "runtime/timer.hpp"

namespace dk {
namespace {

// Owns the task handle, so the abort still happens after the slot that held it has been cleared.
Task<void> abort_after_grace(std::chrono::milliseconds grace, TaskHandle task) {
  co_await sleep_for(grace);
  task.abort();
}

}  // namespace

// Returns a copy of the guarded options.
RithmicOptions rithmic_options(Context& ctx) { return rithmic_state(ctx).options.get(); }

void set_rithmic_options(Context& ctx, RithmicOptions options) { rithmic_state(ctx).options.set(std::move(options)); }

void rithmic_signal_stop(const RithmicOptions& options, std::optional<RithmicStopSignal> signal) {
  if (!signal) return;
  if (signal->stop) signal->stop->notify_one();
  if (signal->task) spawn(abort_after_grace(options.stop_grace, std::move(signal->task)));
}

void rithmic_stop_session(Context& ctx, RithmicStopSlot& slot) {
  const RithmicOptions options = rithmic_options(ctx);
  std::lock_guard lock(slot.mu);
  // The exchange empties the slot under its lock, so a second stop finds nothing to signal.
  rithmic_signal_stop(options, std::exchange(slot.signal, std::nullopt));
}

}  // namespace dk
