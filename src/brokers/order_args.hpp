#pragma once
// The one check of an order's arguments, exactly as the page sent them, that every order entry runs first: before
// a confirmation, a credential read or a request. A pure function; its four texts go to the page unchanged.
#include <optional>
#include <string_view>

#include "core/result.hpp"

namespace dk {

// "invalid side" unless side is exactly "buy" or "sell"; "invalid order type" unless order_type is exactly "limit"
// or "market"; "invalid quantity" unless qty is finite and above zero; for a limit order, "invalid limit price"
// unless limit_price is present, finite and above zero. The first failing test decides.
Result<void> validate_order_args(std::string_view side, std::string_view order_type, double qty,
                                 std::optional<double> limit_price);

}  // namespace dk
