/*
 * Races a history step against a time limit and replaces an expiry with the fixed timed-out error.
 */
#include "history/rithmic_step.hpp"

#include "runtime/timer.hpp"

namespace dk {

BarsTask rithmic_bounded(std::chrono::milliseconds limit, BarsTask step) {
  auto outcome = co_await with_timeout(limit, std::move(step));
  if (!outcome) co_return fail(std::string(kRithmicTimedOut));
  co_return std::move(*outcome);
}

}  // namespace dk
