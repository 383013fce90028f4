#pragma once
// Placing one stock order: the shared argument check, a confirmation when the trading mode is live, then the POST
// to the trading base of that same mode. One credential copy decides the dialog, the pair and the base, so a mode
// switched while the dialog is open cannot send a confirmed live order to paper, nor an unconfirmed one to live.
#include <optional>
#include <string>

#include "core/context.hpp"
#include "core/result.hpp"
#include "framework/app_handle.hpp"
#include "records/broker.hpp"
#include "runtime/task.hpp"

namespace dk {

struct AlpacaOrderArgs {
  std::string symbol;
  std::string side;
  double qty = 0;
  std::string order_type;
  std::optional<double> limit_price;
  std::string tif;
};

// The order Alpaca created, with `live` for the account it went to; "Live order cancelled" when a live order was
// not confirmed (nothing is sent).
Task<Result<AlpacaOrder>> alpaca_place_order(Context& ctx, AppHandle& app, AlpacaOrderArgs args);

}  // namespace dk
