#pragma once
// Order entry through the running order session: place, modify and cancel single orders and place brackets, each
// checked, encoded and handed to the session, whose answer (the basket ids, or the reason) is the command's.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/result.hpp"
#include "rithmic_link/order_handle.hpp"
#include "rithmic_link/order_request.hpp"
#include "runtime/task.hpp"

namespace dk {

inline constexpr const char* kRithmicNotReady = "the Rithmic order session is not ready";

Result<RithmicOrderHandle> rithmic_order_session_handle(Context& ctx);
std::optional<std::string> rithmic_trade_route_for(const RithmicOrderHandle& handle, std::string_view exchange);

// Hands the request (its reply is made here) to the order session and waits for the answer. A request the session
// has not sent when the wait ends is withdrawn and never sent.
Task<Result<std::string>> rithmic_order_request(Context& ctx, RithmicOrderRequest request);

// "buy" and "sell" in any ASCII case.
Result<bool> rithmic_side_is_buy(std::string_view side);

Task<Result<std::string>> rithmic_place_order(Context& ctx, std::string symbol, std::string side, std::int32_t qty,
                                              std::string order_type, std::optional<double> limit_price);
Task<Result<std::string>> rithmic_modify_order(Context& ctx, std::string basket_id, std::string symbol,
                                               std::int32_t qty, double limit_price);
Task<Result<std::string>> rithmic_cancel_order(Context& ctx, std::string basket_id);
Task<Result<std::string>> rithmic_place_bracket(Context& ctx, std::string symbol, std::string side, std::int32_t qty,
                                                std::optional<double> take_profit, std::optional<double> stop_loss);

// "21500" for 21500.0, "21500.25"; the bracket's "Some(21550.0)" keeps ".0" on whole numbers.
std::string rithmic_price_text(double price);
std::string rithmic_option_text(std::optional<double> price);

}  // namespace dk
