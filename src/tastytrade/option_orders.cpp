/*
 * Serves the options page's account side: it filters held positions down to equity options and
 * places single-leg option orders. Every input is checked locally before any request, so a bad
 * order fails without network traffic. After the checks, the account number and the order action
 * are fetched, and the leg, the body and a readable description are built for tasty_submit_order.
 */
#include "tastytrade/option_orders.hpp"

#include <fmt/format.h>

#include <utility>

#include "tastytrade/account.hpp"
#include "tastytrade/order_checks.hpp"
#include "tastytrade/order_entry.hpp"
#include "tastytrade/text.hpp"

namespace dk {

// The same text filters positions and names the instrument type of the order leg.
inline constexpr std::string_view kEquityOption = "Equity Option";

Task<Result<std::vector<TastyPosition>>> tasty_option_positions(Context& ctx) {
  Result<std::vector<TastyHolding>> holdings = co_await tasty_fetch_holdings(ctx);
  if (!holdings) co_return fail(std::move(holdings).error());
  std::vector<TastyPosition> out;
  for (TastyHolding& h : *holdings) {
    // Positions are moved out of the fetched holdings, which are not used again.
    if (h.instrument_type == kEquityOption) out.push_back(std::move(h.position));
  }
  co_return out;
}

Task<Result<void>> tasty_place_option_order(Context& ctx, std::string occ_symbol, std::string side, double qty,
                                            std::string order_type, std::optional<double> limit_price) {
  // The checks run in order, so the first failing one decides the error: an empty symbol with a
  // bad side reports "invalid symbol".
  if (occ_symbol.empty()) co_return fail("invalid symbol");
  if (auto ok = tasty_check_side(side); !ok) co_return ok;
  if (order_type != "market" && order_type != "limit") co_return fail("invalid order type");
  if (auto ok = tasty_check_quantity(qty); !ok) co_return ok;
  // Only limit orders need a price. A market order passes limit_price through to tasty_order_body
  // unchecked.
  if (order_type == "limit") {
    if (auto ok = tasty_check_price(limit_price, "limit order without a price", "invalid limit price"); !ok) {
      co_return ok;
    }
  }

  Result<std::string> account = co_await tasty_account_number(ctx);
  if (!account) co_return fail(std::move(account).error());
  // The action depends on both the contract and the side, so it is fetched per order.
  Result<std::string> action = co_await tasty_order_action(ctx, occ_symbol, side);
  if (!action) co_return fail(std::move(action).error());
  const json::Value leg = tasty_order_leg(*action, std::string(kEquityOption), qty, occ_symbol);
  // The order type and the price were checked above, so the body cannot fail.
  json::Value body = tasty_order_body(leg, side, order_type, limit_price).value();
  std::string description =
      fmt::format("{} {} {} ({}, {})", side, tasty_price_text(qty), occ_symbol, kEquityOption, *action);
  co_return co_await tasty_submit_order(ctx, std::move(*account), std::move(body), std::move(description));
}

}  // namespace dk
