#pragma once
// The background task of the Alpaca trade stream: one WebSocket link at a time to the IEX feed, logged in with the
// chosen key pair and subscribed to one ticker's trades, pushing "alpaca-trade" (at most one per 40 ms) and the
// link's "alpaca-stream" state, reconnecting with the streams' back-off until it is aborted. It answers the peer's
// pings and sends its own, and a link that hears nothing for the idle limit is ended as dead.
#include <string>
#include <string_view>
#include <vector>

#include "brokers/alpaca_names.hpp"
#include "core/context.hpp"
#include "framework/app_handle.hpp"
#include "runtime/runtime.hpp"
#include "runtime/task.hpp"

namespace dk {

inline constexpr std::string_view kAlpacaStreamEvent = "alpaca-stream";
inline constexpr std::string_view kAlpacaTradeEvent = "alpaca-trade";

struct AlpacaStreamInputs {
  std::string key;
  std::string secret;
  std::string ticker;
};

// Waits for every task of `before` to end, then runs the links; never returns by itself. The context and the
// application handle outlive the task.
Task<void> alpaca_trade_stream(Context& ctx, AppHandle& app, AlpacaStreamInputs inputs,
                               std::vector<TaskHandle> before);

}  // namespace dk
