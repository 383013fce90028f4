#pragma once
// The bound on a Rithmic history step of either route: a gateway that stays silent fails the step after the limit
// instead of holding the chart, and the route goes on to Databento.
#include <chrono>

#include "history/history_sources.hpp"

namespace dk {

inline constexpr std::string_view kRithmicTimedOut = "rithmic history timed out";

// The step's outcome, or "rithmic history timed out" once `limit` passes (the step is torn down then).
BarsTask rithmic_bounded(std::chrono::milliseconds limit, BarsTask step);

}  // namespace dk
