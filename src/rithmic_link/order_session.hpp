#pragma once
// The order session: one log-in on the order plant that finds the account and its trade routes, publishes them,
// forwards order notifications, and sends the commands' order requests strictly one at a time; it reconnects by
// itself until it is stopped. The profit-and-loss session beside it streams the account's positions.
#include <chrono>
#include <memory>
#include <string>

#include "core/context.hpp"
#include "records/credentials.hpp"
#include "rithmic_link/dispatch.hpp"
#include "rithmic_link/order_request.hpp"
#include "runtime/notify.hpp"
#include "runtime/task.hpp"

namespace dk {

Task<void> rithmic_order_session(Context& ctx, RithmicEmit emit, RithmicCreds creds, RithmicOrderReceiver requests,
                                 std::shared_ptr<Notify> stop);

Task<void> rithmic_pnl_session(Context& ctx, RithmicEmit emit, RithmicCreds creds, std::shared_ptr<Notify> stop);

// The command body: starts both sessions with a new request channel unless the order session already runs.
Result<void> rithmic_start_order_sessions(Context& ctx, RithmicEmit emit);

}  // namespace dk
