#pragma once
// The page's order input checked before anything is asked of the broker, so that a typo never becomes an order:
// sides are exactly "buy" or "sell", quantities and the prices an order uses are finite and above 0.
#include <optional>
#include <string_view>

#include "core/result.hpp"

namespace dk {

// "invalid side" unless exactly "buy" or "sell".
Result<void> tasty_check_side(std::string_view side);
// "invalid quantity" unless finite and above 0.
Result<void> tasty_check_quantity(double qty);
// `missing` when there is no price, `invalid` when it is not finite and above 0.
Result<void> tasty_check_price(const std::optional<double>& price, std::string_view missing, std::string_view invalid);
// `invalid` for a given price that is not finite and above 0; no price passes.
Result<void> tasty_check_optional_price(const std::optional<double>& price, std::string_view invalid);

}  // namespace dk
