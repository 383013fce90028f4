#pragma once
// Exits for a held position (take-profit, stop-loss, or both as one OCO complex order), flattening a position
// with a market order, and cancelling a working order or complex order by id.
#include <optional>
#include <string>

#include "core/context.hpp"
#include "core/result.hpp"
#include "runtime/task.hpp"

namespace dk {

// Command bodies.
Task<Result<void>> tasty_place_bracket(Context& ctx, std::string symbol, std::string exit_side, double qty,
                                       std::optional<double> tp, std::optional<double> sl);
Task<Result<void>> tasty_close_position(Context& ctx, std::string symbol);
Task<Result<void>> tasty_cancel_order(Context& ctx, std::string id);
Task<Result<void>> tasty_cancel_complex(Context& ctx, std::string id);

}  // namespace dk
