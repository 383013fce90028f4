/*
 * Checks an order's arguments in a fixed order (side, type, quantity, limit price) and returns the
 * first failure's text.
 */
#include "brokers/order_args.hpp"

#include <cmath>

namespace dk {
namespace {

bool positive_finite(double value) { return std::isfinite(value) && value > 0; }

}  // namespace

Result<void> validate_order_args(std::string_view side, std::string_view order_type, double qty,
                                 std::optional<double> limit_price) {
  if (side != "buy" && side != "sell") return fail("invalid side");
  if (order_type != "limit" && order_type != "market") return fail("invalid order type");
  if (!positive_finite(qty)) return fail("invalid quantity");
  // A market order's limit price is never looked at. For a limit order, a price that is absent,
  // zero, negative, NaN or infinite fails.
  if (order_type == "limit" && !(limit_price && positive_finite(*limit_price))) return fail("invalid limit price");
  return {};
}

}  // namespace dk
