/*
 * Places one stock order. It checks the arguments and loads the credentials once. When that copy
 * is in live mode it asks for confirmation, then takes the pair and trading base from the same
 * copy, POSTs the JSON body and turns Alpaca's reply into an AlpacaOrder. Every failure ends the
 * coroutine with its error text, so nothing is sent after a refused check or a declined live
 * dialog.
 */
#include "alpaca/order_entry.hpp"

#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "alpaca/creds.hpp"
#include "alpaca/replies.hpp"
#include "alpaca/rest_client.hpp"
#include "alpaca/text.hpp"
#include "brokers/confirm_dialog.hpp"
#include "brokers/order_args.hpp"
#include "core/text.hpp"
#include "records/broker_replies.hpp"

namespace dk {

Task<Result<AlpacaOrder>> alpaca_place_order(Context& ctx, AppHandle& app, AlpacaOrderArgs args) {
  Result<void> valid = validate_order_args(args.side, args.order_type, args.qty, args.limit_price);
  if (!valid) co_return fail(std::move(valid).error());

  // The one copy of the credentials for this order.
  const AlpacaStore record = co_await alpaca_load_creds_async(ctx);
  if (!record.paper_mode) {
    const std::string message = fmt::format("Place a LIVE {} order: {} {}. This uses real money.", args.side,
                                            number_text(args.qty), args.symbol);
    if (!co_await confirm_dialog(app, "Confirm live order", message)) co_return fail("Live order cancelled");
  }
  if (args.limit_price && !(std::isfinite(*args.limit_price) && *args.limit_price > 0)) {
    co_return fail("Invalid limit price");
  }
  // The mode is read from the same `record` the dialog used, not from a fresh load after the
  // awaited dialog.
  Result<AlpacaAccountChoice> account = alpaca_choose_account(ctx, record);
  if (!account) co_return fail(std::move(account).error());

  HttpRequest request = alpaca_request(ctx, "POST", account->trading_base + "/v2/orders", account->pair);
  request.body = alpaca_order_body(args.symbol, args.side, args.qty, args.order_type, args.limit_price, args.tif);
  request.headers.add("Content-Type", "application/json");
  Result<HttpResponse> reply = co_await alpaca_send(ctx, std::move(request));
  if (!reply) co_return fail(std::move(reply).error());
  Result<HttpResponse> checked = alpaca_check_response(std::move(*reply));
  if (!checked) co_return fail(std::move(checked).error());
  Result<AlpacaRawOrder> raw = json_read_alpaca_order(checked->body);
  // A 2xx body that does not read as an order becomes the reply's decode error text.
  if (!raw) co_return fail(checked->decode_error(raw.error()));
  // `live` is the inverse of the chosen account's paper flag, so an order sent to paper is marked
  // live=false.
  co_return alpaca_order_from(*raw, !account->paper);
}

}  // namespace dk
