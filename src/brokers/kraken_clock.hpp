#pragma once
// Kraken's time base: milliseconds since the Unix epoch, for trades, recorded book columns, daily windows and
// request nonces. Code that needs a stopped or stepped clock in tests takes an `MsClock`.
#include <cstdint>
#include <functional>

namespace dk {

using MsClock = std::function<std::int64_t()>;

// The system clock in whole milliseconds since the epoch (sub-millisecond part dropped); 0 before 1970.
std::int64_t kraken_now_ms();

}  // namespace dk
