/*
 * Builds and sends one single-leg order. tasty_place_order validates the page's input, then
 * fetches the account number, resolves the instrument and picks an opening or closing action from
 * the held position. It then builds the leg and body and posts them through tasty_submit_order.
 * Any failure returns before the post, so a partial lookup never sends an order.
 */
#include "tastytrade/order_entry.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/log.hpp"
#include "tastytrade/account.hpp"
#include "tastytrade/instruments.hpp"
#include "tastytrade/order_checks.hpp"
#include "tastytrade/replies.hpp"
#include "tastytrade/rest_client.hpp"
#include "tastytrade/text.hpp"

namespace dk {

// Keys are the broker's wire names; quantity is stored as a double.
json::Value tasty_order_leg(std::string action, std::string instrument_type, double qty, std::string symbol) {
  return json::Value::object({{"action", std::move(action)},
                              {"instrument-type", std::move(instrument_type)},
                              {"quantity", qty},
                              {"symbol", std::move(symbol)}});
}

// Only "market" and "stop" are matched exactly; any other order_type builds a Limit order.
// Example: side "sell", type "limit", price 12.5 gives Limit, GTC, a price field and price-effect
// Credit.
Result<json::Value> tasty_order_body(const json::Value& leg, std::string_view side, std::string_view order_type,
                                     std::optional<double> price) {
  const bool market = order_type == "market";
  const bool stop = order_type == "stop";
  json::Value body = json::Value::object({{"legs", json::Value::Array{leg}},
                                          {"order-type", market ? "Market" : stop ? "Stop" : "Limit"},
                                          {"time-in-force", market ? "Day" : "GTC"}});
  // A market order ignores any price it is given.
  if (market) return body;
  if (stop) {
    if (!price) return fail("stop order without a trigger price");
    body.set("stop-trigger", tasty_price_text(*price));
    return body;
  }
  if (!price) return fail("limit order without a price");
  body.set("price", tasty_price_text(*price));
  // Any side other than "buy" gets Credit; tasty_place_order has already checked the side.
  body.set("price-effect", side == "buy" ? "Debit" : "Credit");
  return body;
}

// Scans every fetched position and stops at the first matching symbol; with none, held stays 0 and
// the action opens. Examples: held -3 with "buy" gives Buy to Close, held 5 with "sell" gives Sell
// to Close, held 5 with "buy" gives Buy to Open. Any side other than "buy" is treated as a sell.
Task<Result<std::string>> tasty_order_action(Context& ctx, std::string symbol, std::string side) {
  Result<std::vector<TastyPosition>> positions = co_await tasty_fetch_positions(ctx);
  if (!positions) {
    // Without the position, open versus close can't be chosen, so the whole order is refused.
    co_return fail(fmt::format("couldn't verify your current position ({}); order not sent", positions.error()));
  }
  double held = 0;
  for (const TastyPosition& p : *positions) {
    if (p.symbol == symbol) {
      held = p.qty;
      break;
    }
  }
  if (side == "buy") co_return std::string(held < 0 ? "Buy to Close" : "Buy to Open");
  co_return std::string(held > 0 ? "Sell to Close" : "Sell to Open");
}

Task<Result<void>> tasty_submit_order(Context& ctx, std::string account, json::Value body, std::string description) {
  Result<json::Value> reply = co_await tasty_post(ctx, tasty_account_path(account, "/orders"), std::move(body));
  if (!reply) {
    log::warn(kTastyLog, "order REJECTED: {} -> {}", description, reply.error());
    co_return fail(std::move(reply).error());
  }
  // A reply that arrived can still carry a rejection, and that fails the call just like a
  // transport error.
  TastyOrderVerdict verdict = tasty_read_order_verdict(*reply);
  if (verdict.rejection) {
    log::warn(kTastyLog, "order REJECTED: {} -> {}", description, *verdict.rejection);
    co_return fail(std::move(*verdict.rejection));
  }
  log::info(kTastyLog, "order ACCEPTED: {} status={}", description, verdict.status);
  co_return Result<void>{};
}

// Validation covers symbol, side, type, quantity and the price the type needs, in that order,
// before any request is made.
Task<Result<void>> tasty_place_order(Context& ctx, std::string symbol, std::string side, double qty,
                                     std::string order_type, std::optional<double> limit_price,
                                     std::optional<double> stop_price) {
  // Everything the page can get wrong is refused before the first request.
  if (auto ok = tasty_check_symbol(symbol); !ok) co_return ok;
  if (auto ok = tasty_check_side(side); !ok) co_return ok;
  if (order_type != "market" && order_type != "limit" && order_type != "stop") co_return fail("invalid order type");
  if (auto ok = tasty_check_quantity(qty); !ok) co_return ok;
  // Stop orders use stop_price, and every other type uses limit_price. A market order carries
  // limit_price along, but tasty_order_body ignores it.
  const std::optional<double> price = order_type == "stop" ? stop_price : limit_price;
  if (order_type == "stop") {
    if (auto ok = tasty_check_price(price, "stop order without a trigger price", "invalid stop price"); !ok) co_return ok;
  } else if (order_type == "limit") {
    if (auto ok = tasty_check_price(price, "limit order without a price", "invalid limit price"); !ok) co_return ok;
  }

  Result<std::string> account = co_await tasty_account_number(ctx);
  if (!account) co_return fail(std::move(account).error());
  Result<TastyInstrumentRef> instrument = co_await tasty_resolve_instrument(ctx, symbol);
  if (!instrument) co_return fail(std::move(instrument).error());
  // The resolved broker symbol is used here, the same one the order leg sends, rather than the
  // page's text.
  Result<std::string> action = co_await tasty_order_action(ctx, instrument->symbol, side);
  if (!action) co_return fail(std::move(action).error());

  const json::Value leg = tasty_order_leg(*action, instrument->type, qty, instrument->symbol);
  Result<json::Value> body = tasty_order_body(leg, side, order_type, price);
  if (!body) co_return fail(std::move(body).error());
  // Only the log lines use this text; it is never sent to the broker.
  std::string description = fmt::format("{} {} {} {} ({}, {})", side, tasty_price_text(qty), instrument->symbol,
                                        order_type, instrument->type, *action);
  co_return co_await tasty_submit_order(ctx, std::move(*account), std::move(*body), std::move(description));
}

}  // namespace dk
