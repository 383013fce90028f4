#pragma once
// The Coinbase order commands: the open orders (every page), a market or good-till-cancelled limit spot order, and
// a cancel by id. An order passes the same argument check as the other brokers' order entry before anything is
// sent; it counts as placed only when the reply says so.
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/result.hpp"
#include "records/broker.hpp"
#include "runtime/task.hpp"

namespace dk {

Task<Result<std::vector<CoinbaseOrder>>> cb_orders(Context& ctx);
Task<Result<void>> cb_place_order(Context& ctx, std::string symbol, std::string side, double qty,
                                  std::string order_type, std::optional<double> limit_price);
Task<Result<void>> cb_cancel_order(Context& ctx, std::string id);

// 16 bytes of the options' random source as 32 lower-case hex digits, or the source's error text.
Result<std::string> coinbase_client_order_id(Context& ctx);

}  // namespace dk
