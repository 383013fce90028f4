/*
 * Builds TimeBars from replay replies and reads a TimeBarSeries back in time order.
 */
#include "rithmic/time_bars.hpp"

namespace dk::rithmic {

std::optional<TimeBar> time_bar(const ResponseTimeBarReplay& reply) {
  // All five are required; a reply carrying only result codes makes no bar.
  if (!reply.open_price || !reply.high_price || !reply.low_price || !reply.close_price || !reply.marker) {
    return std::nullopt;
  }
  return TimeBar{*reply.marker,      *reply.open_price,  *reply.high_price,
                 *reply.low_price,   *reply.close_price, static_cast<double>(reply.volume.value_or(0))};
}

std::vector<TimeBar> TimeBarSeries::ascending() const {
  std::vector<TimeBar> bars;
  bars.reserve(bars_.size());
  // std::map iterates keys in ascending order, so the bars come out oldest first.
  for (const auto& [time, bar] : bars_) bars.push_back(bar);
  return bars;
}

}  // namespace dk::rithmic
