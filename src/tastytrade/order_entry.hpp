#pragma once
// One order to the broker: its JSON body, the opening or closing action that the held position calls for, the
// post with its ACCEPTED or REJECTED log line, and the page's single-order command.
#include <optional>
#include <string>

#include "core/context.hpp"
#include "core/result.hpp"
#include "records/json_value.hpp"
#include "runtime/task.hpp"

namespace dk {

// {"action","instrument-type","quantity" (a float: 2 is written 2.0),"symbol"}.
json::Value tasty_order_leg(std::string action, std::string instrument_type, double qty, std::string symbol);

// {"legs":[leg],"order-type",...}: "market" -> Market, Day, no price; "stop" -> Stop, GTC, "stop-trigger";
// anything else -> Limit, GTC, "price" and "price-effect" (Debit for "buy", else Credit). Fails with
// "stop order without a trigger price" or "limit order without a price" when the price is missing.
Result<json::Value> tasty_order_body(const json::Value& leg, std::string_view side, std::string_view order_type,
                                     std::optional<double> price);

// "Buy to Close" when buying against a short position, "Sell to Close" when selling against a long one, else
// "... to Open"; the position is the first whose symbol equals `symbol`. Fails with
// "couldn't verify your current position ({}); order not sent".
Task<Result<std::string>> tasty_order_action(Context& ctx, std::string symbol, std::string side);

// Posts the order to the account. Fails with the broker's text, or with the reason of a reply whose status is
// "Rejected" ("tastytrade rejected the order" when it gives none), logging "order REJECTED: {description} -> {}";
// else logs "order ACCEPTED: {description} status={}".
Task<Result<void>> tasty_submit_order(Context& ctx, std::string account, json::Value body, std::string description);

// Command body of tasty_place_order.
Task<Result<void>> tasty_place_order(Context& ctx, std::string symbol, std::string side, double qty,
                                     std::string order_type, std::optional<double> limit_price,
                                     std::optional<double> stop_price);

}  // namespace dk
