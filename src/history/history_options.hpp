#pragma once
// What the bar-history routes take from outside that tests replace: the Polygon and Alpaca data origins, an extra CA
// for loopback peers, the wall and monotonic clocks, and the time limits of the requests and of the slow sources.
// The program runs with the defaults.
#include <chrono>
#include <functional>
#include <string>

#include "core/context.hpp"
#include "marketdata/options.hpp"

namespace dk {

struct HistoryOptions {
  std::string polygon_base{kPolygonBase};
  std::string alpaca_data_base{kAlpacaDataBase};
  std::string extra_ca_file;
  std::function<std::chrono::system_clock::time_point()> wall_now = [] { return std::chrono::system_clock::now(); };
  std::function<std::chrono::steady_clock::time_point()> steady_now = [] { return std::chrono::steady_clock::now(); };
  std::chrono::milliseconds polygon_timeout{20'000};
  std::chrono::milliseconds alpaca_timeout{15'000};
  // The daily Databento fetch is dropped when it takes longer than this.
  std::chrono::milliseconds daily_databento_limit{90'000};
  // A Rithmic history step that takes longer fails, so that a silent gateway cannot hold a chart.
  std::chrono::milliseconds rithmic_limit{120'000};
};

HistoryOptions history_options(Context& ctx);
void set_history_options(Context& ctx, HistoryOptions options);

}  // namespace dk
