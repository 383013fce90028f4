#pragma once
// The check of a saved Polygon key: one small aggregates request (AAPL, one daily bar over the last week) turned
// into one sentence for the user; never fails.
#include <string>

#include "core/context.hpp"
#include "core/result.hpp"
#include "runtime/task.hpp"

namespace dk {

Task<Result<std::string>> probe_polygon(Context& ctx);

}  // namespace dk
