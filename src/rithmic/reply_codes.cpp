/*
 * Judges replies by their first result code and turns the log-in reply's heartbeat interval into a
 * timer period.
 */
#include "rithmic/reply_codes.hpp"

#include <algorithm>
#include <cmath>

namespace dk::rithmic {
namespace {

constexpr double kDefaultHeartbeatInterval = 60.0;
constexpr double kMinHeartbeatPeriod = 5.0;
constexpr double kMaxHeartbeatPeriod = 3600.0;

}  // namespace

bool first_code_is_zero(std::span<const FrameText> codes) { return !codes.empty() && codes.front() == "0"; }

bool login_accepted(const ResponseLogin& reply) { return first_code_is_zero(reply.rp_code); }

bool system_info_accepted(const ResponseRithmicSystemInfo& reply) {
  return reply.rp_code.empty() || first_code_is_zero(reply.rp_code);
}

// Puts the separator between items only: codes "3" and "bad" with ", " give "3, bad"; no codes
// give an empty string.
std::string join_codes(std::span<const FrameText> codes, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i > 0) joined += separator;
    joined += codes[i].view();
  }
  return joined;
}

std::chrono::milliseconds heartbeat_period(const ResponseLogin& reply) {
  double interval = reply.heartbeat_interval.value_or(kDefaultHeartbeatInterval);
  if (!std::isfinite(interval)) interval = kDefaultHeartbeatInterval;
  // Example: 60 gives 30 s, so 30000 ms; 4 gives 2, clamped to 5, so 5000 ms; 1e9 hits the 3600 s
  // cap.
  const double seconds = std::clamp(interval / 2.0, kMinHeartbeatPeriod, kMaxHeartbeatPeriod);
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000.0)));
}

}  // namespace dk::rithmic
