#pragma once
// Bars from the replies of a time-bar replay, collected by time.
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "rithmic/time_bar_messages.hpp"

namespace dk::rithmic {

struct TimeBar {
  std::int64_t time = 0;  // seconds since 1970-01-01 UTC
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;
};

// Nothing unless the four prices and marker are present (a reply of result codes only is no bar); volume 0 when
// absent.
std::optional<TimeBar> time_bar(const ResponseTimeBarReplay& reply);

// Bars keyed by time: a later bar with the same time replaces the earlier one.
class TimeBarSeries {
 public:
  void add(const TimeBar& bar) { bars_.insert_or_assign(bar.time, bar); }
  std::vector<TimeBar> ascending() const;
  bool empty() const { return bars_.empty(); }

 private:
  std::map<std::int64_t, TimeBar> bars_;
};

}  // namespace dk::rithmic
