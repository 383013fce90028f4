/*
 * Turns attempt times into reconnect waits. attempt_started() records the clock. next_delay()
 * resets to first after a link that lasted long_enough, and otherwise multiplies the held delay by
 * factor, capped.
 */
#include "runtime/reconnect_policy.hpp"

#include <algorithm>
#include <stdexcept>

namespace dk {

ReconnectPolicy::ReconnectPolicy(ReconnectOptions options, Clock clock)
    : options_(options), clock_(std::move(clock)), delay_(options.first) {
  if (options_.first.count() <= 0 || options_.factor == 0 || options_.cap < options_.first) {
    throw std::invalid_argument("reconnect policy needs 0 < first <= cap and a factor of at least 1");
  }
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

void ReconnectPolicy::attempt_started() {
  started_ = clock_();
  attempted_ = true;
}

std::chrono::milliseconds ReconnectPolicy::next_delay() {
  // Without an attempt_started() since the previous call, the link counts as short.
  const bool lived_long = attempted_ && clock_() - started_ >= options_.long_enough;
  attempted_ = false;
  if (lived_long) {
    delay_ = options_.first;
    return options_.after_long.count() > 0 ? options_.after_long : options_.first;
  }
  // Saturate before multiplying so that a large factor cannot overflow.
  delay_ = delay_ >= options_.cap / options_.factor ? options_.cap : std::min(delay_ * options_.factor, options_.cap);
  // With defaults the waits run 1000, 2000, 4000 and 8000 ms; then 8000 >= 15000 / 2, so the cap
  // of 15000 is taken.
  return delay_;
}

}  // namespace dk
