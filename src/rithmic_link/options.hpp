#pragma once
// Where the Rithmic sessions connect and every time constant they keep, in one value that tests replace in-process.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace dk {

// Rithmic's test gateway; nothing in the environment can redirect it (the password travels there).
inline constexpr const char* kRithmicGatewayUrl = "wss://rituz00100.rithmic.com:443";

struct RithmicOptions {
  using ms = std::chrono::milliseconds;
  std::string gateway_url = kRithmicGatewayUrl;
  // A PEM file trusted besides the system store (tests only).
  std::string extra_ca_file;
  // Connect, TLS and upgrade together.
  ms connect_timeout{10'000};
  std::size_t max_message_bytes = std::size_t{1} << 20;
  ms login_wait{15'000};
  ms systems_wait{10'000};
  ms front_month_wait{10'000};
  ms logout_pause{200};
  ms stop_grace{3'000};
  // What one second of the gateway's heartbeat interval lasts here, and the shortest period.
  ms heartbeat_second{1'000};
  ms heartbeat_floor{5'000};
  ms retry_first{500};
  ms retry_cap{15'000};
  ms long_attempt{30'000};
  ms throttled_wait{120'000};
  ms book_throttle{100};
  // The order plant: the set-up after the log-in, the plant's answer to one request, and a command's whole wait.
  ms order_setup_wait{20'000};
  ms order_reply_wait{15'000};
  ms order_confirm_wait{20'000};
  // The profit-and-loss session: the pause between cycles, and the checks for a published account.
  ms pnl_retry{5'000};
  ms pnl_account_pause{100};
  int pnl_account_checks = 100;
  ms history_quiet{1'500};
  ms history_total{30'000};
  ms history_idle{90'000};
  // The wall clock of replay windows and trade times.
  std::function<std::chrono::system_clock::time_point()> wall_clock = [] { return std::chrono::system_clock::now(); };
};

}  // namespace dk
