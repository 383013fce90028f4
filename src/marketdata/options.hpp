#pragma once
// What the market-data code takes from outside that tests replace: the vendors' origins, an extra CA for loopback
// peers, the wall and monotonic clocks, and the request limits. The program runs with the defaults.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "brokers/alpaca_names.hpp"
#include "core/context.hpp"

namespace dk {

inline constexpr std::string_view kDatabentoHistBase = "https://hist.databento.com";
inline constexpr std::string_view kPolygonBase = "https://api.polygon.io";
inline constexpr std::string_view kSymbolSearchBase = "https://query1.finance.yahoo.com";

struct MarketDataOptions {
  std::string databento_base{kDatabentoHistBase};
  std::string polygon_base{kPolygonBase};
  std::string alpaca_data_base{kAlpacaDataBase};
  std::string symbol_search_base{kSymbolSearchBase};
  std::string extra_ca_file;
  std::function<std::chrono::system_clock::time_point()> wall_now = [] { return std::chrono::system_clock::now(); };
  std::function<std::chrono::steady_clock::time_point()> steady_now = [] { return std::chrono::steady_clock::now(); };
  // Every Databento request: a limit on connecting, and a failure once this long passes without a byte.
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);
  // Polygon and Alpaca requests of the newest-bar lookup.
  std::chrono::milliseconds vendor_timeout = std::chrono::seconds(15);
  // The symbol search and the Polygon key probe.
  std::chrono::milliseconds search_timeout = std::chrono::seconds(10);
  std::chrono::milliseconds probe_timeout = std::chrono::seconds(15);
  // Windows of one daily-bar call in flight at once.
  int daily_windows_in_flight = 10;
};

MarketDataOptions marketdata_options(Context& ctx);
void set_marketdata_options(Context& ctx, MarketDataOptions options);

}  // namespace dk
