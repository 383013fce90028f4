/*
 * Places, cancels and closes Kraken Futures orders, each through a form-encoded POST. Placement
 * checks the arguments, loads one copy of the credentials, and asks for confirmation when that
 * copy is live before sending through kraken_send_order. Closing reads the open positions with one
 * copy and sends a reduce-only market order on the opposite side with the same copy. Cancellation
 * lets the request load the credentials itself. The replies go to the readers in replies.
 */
#include "kraken/order_entry.hpp"

#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "brokers/confirm_dialog.hpp"
#include "brokers/order_args.hpp"
#include "core/text.hpp"
#include "kraken/account.hpp"
#include "kraken/credentials.hpp"
#include "kraken/futures_client.hpp"
#include "kraken/replies.hpp"

namespace dk {

KrakenParams kraken_order_params(const KrakenOrderToSend& order) {
  // Parameters go out in this order, with limitPrice and reduceOnly appended only when set;
  // reduceOnly is sent only as "true".
  KrakenParams params = {{"orderType", order.order_type},
                         {"symbol", order.symbol},
                         {"side", order.side},
                         {"size", number_text(order.size)}};
  if (order.limit_price) params.emplace_back("limitPrice", number_text(*order.limit_price));
  if (order.reduce_only) params.emplace_back("reduceOnly", "true");
  return params;
}

Task<Result<BrokerOrder>> kraken_send_order(Context& ctx, KrakenStore creds, KrakenOrderToSend order) {
  // A limit price must be finite and above zero, and a NaN fails because both comparisons are
  // false. This check runs before any request is made.
  if (order.limit_price && !(std::isfinite(*order.limit_price) && *order.limit_price > 0)) {
    co_return fail("Invalid limit price");
  }
  Result<json::Value> reply = co_await kraken_futures_request(ctx, std::move(creds), KrakenMethod::Post, "sendorder",
                                                              kraken_order_params(order));
  if (!reply) co_return fail(std::move(reply).error());
  co_return kraken_order_ack(*reply, order.size, order.limit_price);
}

Task<Result<BrokerOrder>> kraken_place_order(Context& ctx, AppHandle& app, std::string symbol, std::string side,
                                             double qty, std::string order_type, std::optional<double> limit_price) {
  if (Result<void> checked = validate_order_args(side, order_type, qty, limit_price); !checked) {
    co_return fail(std::move(checked).error());
  }
  // This one copy decides about the dialog, signs the order and picks the host: a pair saved meanwhile cannot turn
  // a confirmed-demo order into a live one.
  KrakenStore creds = co_await kraken_load_creds_async(ctx);
  if (!creds.demo) {
    const std::string message = fmt::format("Place a LIVE {} order: {} {} on Kraken Futures. Real money and leverage.",
                                            side, number_text(qty), symbol);
    if (!co_await confirm_dialog(app, "Confirm live order", message)) co_return fail("Live order cancelled");
  }
  KrakenOrderToSend order{
      std::move(symbol), std::move(side), order_type == "limit" ? "lmt" : "mkt", qty, limit_price, false};
  co_return co_await kraken_send_order(ctx, std::move(creds), std::move(order));
}

// Unlike placement and closing, this path lets the request load the credentials itself and shows
// no dialog, even on a live account.
Task<Result<void>> kraken_cancel_order(Context& ctx, std::string id) {
  KrakenParams params;
  params.emplace_back("order_id", std::move(id));
  Result<json::Value> reply =
      co_await kraken_futures_request(ctx, KrakenMethod::Post, "cancelorder", std::move(params));
  if (!reply) co_return fail(std::move(reply).error());
  co_return kraken_cancel_ack(*reply);
}

Task<Result<void>> kraken_close_position(Context& ctx, std::string symbol) {
  // One copy for the position read and the order, as for a placement.
  KrakenStore creds = co_await kraken_load_creds_async(ctx);
  Result<std::vector<KrakenPosition>> positions = co_await kraken_read_open_positions(ctx, creds);
  if (!positions) co_return fail(std::move(positions).error());
  const KrakenPosition* found = nullptr;
  // The first position whose symbol matches exactly is the one closed.
  for (const KrakenPosition& p : *positions) {
    if (p.symbol == symbol) {
      found = &p;
      break;
    }
  }
  if (found == nullptr) co_return fail(fmt::format("No open position in {}", symbol));
  // A position of zero size counts as already closed and returns success without sending an order.
  if (found->qty == 0) co_return Result<void>{};
  // A long of 2 is closed by selling 2 and a short of -2 by buying 2, as a market order without a
  // limit price, flagged reduce-only.
  KrakenOrderToSend order{symbol, found->qty > 0 ? "sell" : "buy", "mkt", std::abs(found->qty), std::nullopt, true};
  Result<BrokerOrder> sent = co_await kraken_send_order(ctx, std::move(creds), std::move(order));
  if (!sent) co_return fail(std::move(sent).error());
  co_return Result<void>{};
}

}  // namespace dk
