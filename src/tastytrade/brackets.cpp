/*
 * Builds and sends exit orders for a held position. A bracket validates its inputs, then resolves
 * the account, the instrument and the closing action. It sends a take-profit limit and a stop-loss
 * stop together as one OCO complex order, or sends a lone one through tasty_submit_order. Closing
 * a position finds its holding and sends a Day market order for the whole quantity. Cancels
 * validate the id and send a DELETE under the account's orders or complex-orders path.
 */
#include "tastytrade/brackets.hpp"

#include <fmt/format.h>

#include <cmath>
#include <utility>

#include "core/log.hpp"
#include "tastytrade/account.hpp"
#include "tastytrade/instruments.hpp"
#include "tastytrade/order_checks.hpp"
#include "tastytrade/order_entry.hpp"
#include "tastytrade/rest_client.hpp"
#include "tastytrade/text.hpp"

namespace dk {
namespace {

// The instrument type of a position that the broker did not name: "/" first is a future, a "/" elsewhere a crypto
// pair, anything else an equity.
std::string guessed_instrument_type(std::string_view symbol) {
  // For example, "/ES" gives Future, "BTC/USD" gives Cryptocurrency and "AAPL" gives Equity.
  if (symbol.starts_with('/')) return "Future";
  if (symbol.find('/') != std::string_view::npos) return "Cryptocurrency";
  return "Equity";
}

// kind names the collection ("orders" or "complex-orders"). The id is validated before any request
// and encoded as one segment, giving "/accounts/{n}/{kind}/{id}".
Task<Result<void>> cancel(Context& ctx, std::string id, std::string_view kind) {
  if (!tasty_is_order_id(id)) co_return fail("invalid order id");
  Result<std::string> account = co_await tasty_account_number(ctx);
  if (!account) co_return fail(std::move(account).error());
  co_return co_await tasty_delete(ctx, tasty_account_path(*account, fmt::format("/{}/{}", kind, tasty_path_segment(id))));
}

}  // namespace

Task<Result<void>> tasty_place_bracket(Context& ctx, std::string symbol, std::string exit_side, double qty,
                                       std::optional<double> tp, std::optional<double> sl) {
  // With neither price there is nothing to place, so success is returned without touching the
  // account.
  if (!tp && !sl) co_return Result<void>{};
  // All checks run before any network call, and the first failing check's result is returned as it
  // is.
  if (auto ok = tasty_check_symbol(symbol); !ok) co_return ok;
  if (auto ok = tasty_check_side(exit_side); !ok) co_return ok;
  if (auto ok = tasty_check_quantity(qty); !ok) co_return ok;
  if (auto ok = tasty_check_optional_price(tp, "invalid take-profit"); !ok) co_return ok;
  if (auto ok = tasty_check_optional_price(sl, "invalid stop-loss"); !ok) co_return ok;

  Result<std::string> account = co_await tasty_account_number(ctx);
  if (!account) co_return fail(std::move(account).error());
  Result<TastyInstrumentRef> instrument = co_await tasty_resolve_instrument(ctx, symbol);
  if (!instrument) co_return fail(std::move(instrument).error());
  Result<std::string> action = co_await tasty_order_action(ctx, instrument->symbol, exit_side);
  if (!action) co_return fail(std::move(action).error());
  // Any action not ending in "to Close" is refused before an order is built. The message names the
  // resolved symbol.
  if (!action->ends_with("to Close")) {
    co_return fail(fmt::format("no open {} position to bracket; nothing sent", instrument->symbol));
  }

  const json::Value leg = tasty_order_leg(*action, instrument->type, qty, instrument->symbol);
  // This text is only for the log. An absent price is passed as a null pointer to
  // tasty_debug_price.
  std::string description =
      fmt::format("{} tp={} sl={} ({} {})", instrument->symbol, tasty_debug_price(tp ? &*tp : nullptr),
                  tasty_debug_price(sl ? &*sl : nullptr), *action, tasty_price_text(qty));
  // The prices were checked above, so neither body can fail.
  std::optional<json::Value> take_profit;
  std::optional<json::Value> stop_loss;
  // Both bodies share one leg and one exit side; they differ only in order type and price.
  if (tp) take_profit = tasty_order_body(leg, exit_side, "limit", tp).value();
  if (sl) stop_loss = tasty_order_body(leg, exit_side, "stop", sl).value();

  // When both prices are present, they are posted together as one OCO complex order, and the
  // outcome is logged here as ACCEPTED or REJECTED.
  if (take_profit && stop_loss) {
    json::Value oco = json::Value::object(
        {{"orders", json::Value::Array{std::move(*take_profit), std::move(*stop_loss)}}, {"type", "OCO"}});
    Result<json::Value> reply =
        co_await tasty_post(ctx, tasty_account_path(*account, "/complex-orders"), std::move(oco));
    if (!reply) {
      log::warn(kTastyLog, "bracket REJECTED: {} -> {}", description, reply.error());
      co_return fail(std::move(reply).error());
    }
    log::info(kTastyLog, "bracket ACCEPTED: {}", description);
    co_return Result<void>{};
  }
  // Exactly one body exists here, because tp or sl was present. It is sent through the ordinary
  // order path.
  co_return co_await tasty_submit_order(ctx, std::move(*account), take_profit ? std::move(*take_profit) : std::move(*stop_loss),
                                        std::move(description));
}

Task<Result<void>> tasty_close_position(Context& ctx, std::string symbol) {
  if (auto ok = tasty_check_symbol(symbol); !ok) co_return ok;
  Result<std::vector<TastyHolding>> holdings = co_await tasty_fetch_holdings(ctx);
  if (!holdings) co_return fail(std::move(holdings).error());
  const TastyHolding* held = nullptr;
  for (const TastyHolding& h : *holdings) {
    // Symbols must match exactly, and the first matching holding is used.
    if (h.position.symbol == symbol) {
      held = &h;
      break;
    }
  }
  // A missing or flat position is not an error: there is nothing to close, so success is returned.
  if (held == nullptr || held->position.qty == 0) co_return Result<void>{};
  const double qty = held->position.qty;
  // The broker's instrument type is used when present; the type is guessed from the symbol only
  // when it is absent.
  std::string type = held->instrument_type ? *held->instrument_type : guessed_instrument_type(symbol);

  Result<std::string> account = co_await tasty_account_number(ctx);
  if (!account) co_return fail(std::move(account).error());
  json::Value body = json::Value::object(
      {{"legs", json::Value::Array{tasty_order_leg(qty > 0 ? "Sell to Close" : "Buy to Close", std::move(type),
                                                   std::fabs(qty), symbol)}},
       {"order-type", "Market"},
       {"time-in-force", "Day"}});
  std::string description = fmt::format("flatten {} {}", tasty_price_text(std::fabs(qty)), symbol);
  co_return co_await tasty_submit_order(ctx, std::move(*account), std::move(body), std::move(description));
}

Task<Result<void>> tasty_cancel_order(Context& ctx, std::string id) { return cancel(ctx, std::move(id), "orders"); }

Task<Result<void>> tasty_cancel_complex(Context& ctx, std::string id) {
  return cancel(ctx, std::move(id), "complex-orders");
}

}  // namespace dk
