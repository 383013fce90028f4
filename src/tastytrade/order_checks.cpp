/*
 * Checks order fields, each returning an empty Result or a fail with fixed text. positive refuses
 * zero, negatives, NaN and infinities, so tasty_check_price only adds the missing-price case on
 * top of the optional check.
 */
#include "tastytrade/order_checks.hpp"

#include <cmath>
#include <string>

namespace dk {
namespace {

// A NaN already fails v > 0; isfinite is what refuses +infinity.
bool positive(double v) { return std::isfinite(v) && v > 0; }

}  // namespace

Result<void> tasty_check_side(std::string_view side) {
  if (side != "buy" && side != "sell") return fail("invalid side");
  return {};
}

Result<void> tasty_check_quantity(double qty) {
  if (!positive(qty)) return fail("invalid quantity");
  return {};
}

Result<void> tasty_check_price(const std::optional<double>& price, std::string_view missing, std::string_view invalid) {
  if (!price) return fail(std::string(missing));
  return tasty_check_optional_price(price, invalid);
}

Result<void> tasty_check_optional_price(const std::optional<double>& price, std::string_view invalid) {
  if (price && !positive(*price)) return fail(std::string(invalid));
  return {};
}

}  // namespace dk
