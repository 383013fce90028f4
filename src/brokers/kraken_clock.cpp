/*
 * Reads the system clock as whole milliseconds since the Unix epoch, clamped to 0 for times before
 * it.
 */
#include "brokers/kraken_clock.hpp"

#include <chrono>

namespace dk {

std::int64_t kraken_now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

}  // namespace dk
