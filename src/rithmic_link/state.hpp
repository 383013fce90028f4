#pragma once
// The process-wide Rithmic state of one back end (a context slot): options, the stop slots, the order slots, the
// shared history socket and the front-month directory, each behind its own lock.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/context.hpp"
#include "rithmic_link/link.hpp"
#include "rithmic_link/options.hpp"
#include "rithmic_link/order_handle.hpp"
#include "rithmic_link/order_request.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/notify.hpp"
#include "runtime/runtime.hpp"

namespace dk {

// A running session's task and the one-permit notifier it waits on.
struct RithmicStopSignal {
  TaskHandle task;
  std::shared_ptr<Notify> stop;
};

struct RithmicStopSlot {
  std::mutex mu;
  std::optional<RithmicStopSignal> signal;
};

struct RithmicState {
  Guarded<RithmicOptions> options;

  RithmicStopSlot ticker_stop;
  RithmicStopSlot order_stop;
  RithmicStopSlot pnl_stop;

  std::mutex order_request_mu;
  std::optional<RithmicOrderSender> order_request;  // the sending side of the order session's request channel

  std::mutex order_handle_mu;
  std::optional<RithmicOrderHandle> order_handle;

  // The price type of each basket the order sessions have placed or seen notified, so that a modification keeps it.
  std::mutex order_kinds_mu;
  std::map<std::string, std::int32_t> order_kinds;

  AsyncMutex history_mu;
  std::optional<RithmicSocket> history_socket;  // guarded by history_mu
  std::mutex history_used_mu;
  std::optional<std::chrono::steady_clock::time_point> history_last_used;

  std::mutex directory_mu;
  std::unordered_map<std::string, std::string> front_month_directory;
  AsyncMutex front_month_lock;
};

inline RithmicState& rithmic_state(Context& ctx) { return ctx.slot<RithmicState>(); }
RithmicOptions rithmic_options(Context& ctx);
void set_rithmic_options(Context& ctx, RithmicOptions options);

// Notifies the session once and aborts it after the grace period.
void rithmic_signal_stop(const RithmicOptions& options, std::optional<RithmicStopSignal> signal);
void rithmic_stop_session(Context& ctx, RithmicStopSlot& slot);

}  // namespace dk
