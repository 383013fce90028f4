#pragma once
// The open orders of the trading mode's account, cancelling one order and closing one position. The id and the
// symbol go into the path as one encoded segment; "", "." and ".." are refused before any request, since Alpaca's
// DELETE of the collection itself cancels every order or closes every position.
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/result.hpp"
#include "records/broker.hpp"
#include "runtime/task.hpp"

namespace dk {

// Asks for Alpaca's largest page (limit=500) of open orders.
Task<Result<std::vector<AlpacaOrder>>> alpaca_orders(Context& ctx);
// "invalid order id" for an id that is no path segment.
Task<Result<void>> alpaca_cancel_order(Context& ctx, std::string id);
// "invalid symbol" for a symbol that is no path segment.
Task<Result<void>> alpaca_close_position(Context& ctx, std::string symbol);

}  // namespace dk
