#pragma once
// The Alpaca market-data stream's texts: the log-in and subscription frames we send, and the reading of one text
// frame into the trades and the error report it carries. No runtime here, so the fuzz target builds it alone.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/market.hpp"

namespace dk {

// {"action":"auth","key":...,"secret":...}
std::string alpaca_auth_text(std::string_view key, std::string_view secret);
// {"action":"subscribe","trades":[ticker]}
std::string alpaca_subscribe_text(std::string_view ticker);

struct AlpacaStreamError {
  std::int64_t code = 0;
  std::string msg;
};

// What one text frame holds, in order: the trades before the first error element, and that error if there was one
// (the elements after it are not read). A text that is not a JSON array holds nothing.
struct AlpacaFrame {
  std::vector<TradePrint> trades;
  std::optional<AlpacaStreamError> error;
};

AlpacaFrame alpaca_read_frame(std::string_view text);

// "alpaca error frame code={} msg={}"
std::string alpaca_error_frame_text(const AlpacaStreamError& error);

}  // namespace dk
