#pragma once
// Order-flow delta of a futures symbol: for each minute of about the last two days, buy-aggressor size minus
// sell-aggressor size, folded from Databento's trades as they stream in.
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/result.hpp"
#include "records/market.hpp"
#include "runtime/task.hpp"

namespace dk {

Task<Result<std::vector<DeltaPoint>>> load_delta(Context& ctx, std::string symbol);

}  // namespace dk
