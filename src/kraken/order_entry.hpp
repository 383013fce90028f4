#pragma once
// Trading on the Kraken Futures account: placing an order (a live account asks the user first), cancelling one by
// id, and closing a position with a reduce-only market order. Nothing is kept between calls and nothing is logged.
#include <optional>
#include <string>

#include "core/context.hpp"
#include "core/result.hpp"
#include "framework/app_handle.hpp"
#include "kraken/signing.hpp"
#include "records/broker.hpp"
#include "records/credentials.hpp"
#include "runtime/task.hpp"

namespace dk {

struct KrakenOrderToSend {
  std::string symbol;
  std::string side;                   // "buy" or "sell"
  std::string order_type;             // "mkt" or "lmt"
  double size = 0;                    // finite and above zero (callers check)
  std::optional<double> limit_price;  // sent whenever present
  bool reduce_only = false;
};

// The "sendorder" parameters in Kraken's order: orderType, symbol, side, size, then limitPrice and reduceOnly
// when they apply; numbers in the number text form.
KrakenParams kraken_order_params(const KrakenOrderToSend& order);

// Sends the order signed with `creds` (one copy per order: the one that decided about the dialog). "Invalid limit
// price" for a present limit that is not finite and above zero; Kraken's refusal word when it did not take it.
Task<Result<BrokerOrder>> kraken_send_order(Context& ctx, KrakenStore creds, KrakenOrderToSend order);

Task<Result<BrokerOrder>> kraken_place_order(Context& ctx, AppHandle& app, std::string symbol, std::string side,
                                             double qty, std::string order_type, std::optional<double> limit_price);
Task<Result<void>> kraken_cancel_order(Context& ctx, std::string id);
// The first open position of exactly that symbol, flattened; null without sending when its qty is zero.
Task<Result<void>> kraken_close_position(Context& ctx, std::string symbol);

}  // namespace dk
