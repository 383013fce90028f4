/*
 * Starts the order session and its pnl companion as a pair, with a fresh request channel whose
 * sender goes into the shared state for commands to use. The whole start runs under the order stop
 * slot's lock, taking `order_request_mu` and then `pnl_stop.mu` inside it.
 */
#include <utility>

#include "rithmic_link/account.hpp"
#include "rithmic_link/order_session.hpp"
#include "rithmic_link/state.hpp"
#include "runtime/runtime.hpp"

namespace dk {

Result<void> rithmic_start_order_sessions(Context& ctx, RithmicEmit emit) {
  std::optional<RithmicCreds> creds = rithmic_load_creds(ctx);
  // Without stored credentials nothing starts.
  if (!creds) return fail(kRithmicConnectFirst);
  RithmicState& state = rithmic_state(ctx);
  const RithmicOptions options = rithmic_options(ctx);
  std::lock_guard order_lock(state.order_stop.mu);
  // If an order session is already registered, the call succeeds without doing anything. Because
  // the lock is held until the end, two concurrent starts cannot both spawn one.
  if (state.order_stop.signal) return {};

  auto channel = ChannelEnds<RithmicOrderRequest>::make(kUnboundedChannel);
  {
    std::lock_guard lock(state.order_request_mu);
    // The exchange leaves an empty sender in the local channel, so only the state holds the
    // sending side.
    state.order_request = std::exchange(channel.sender, RithmicOrderSender());
  }
  {
    std::lock_guard lock(state.pnl_stop.mu);
    // Any earlier pnl session is signalled to stop before the new one is spawned.
    rithmic_signal_stop(options, std::exchange(state.pnl_stop.signal, std::nullopt));
    auto stop = std::make_shared<Notify>();
    TaskHandle task = spawn(rithmic_pnl_session(ctx, emit, *creds, stop));
    state.pnl_stop.signal = RithmicStopSignal{std::move(task), std::move(stop)};
  }
  auto stop = std::make_shared<Notify>();
  TaskHandle task =
      spawn(rithmic_order_session(ctx, std::move(emit), std::move(*creds), std::move(channel.receiver), stop));
  state.order_stop.signal = RithmicStopSignal{std::move(task), std::move(stop)};
  return {};
}

}  // namespace dk
