#pragma once
// The options page's account side: the equity-option positions, and single-leg market or limit orders for one
// option contract named by its OCC symbol.
#include <optional>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/result.hpp"
#include "records/tastytrade.hpp"
#include "runtime/task.hpp"

namespace dk {

// Command bodies.
Task<Result<std::vector<TastyPosition>>> tasty_option_positions(Context& ctx);
Task<Result<void>> tasty_place_option_order(Context& ctx, std::string occ_symbol, std::string side, double qty,
                                            std::string order_type, std::optional<double> limit_price);

}  // namespace dk
