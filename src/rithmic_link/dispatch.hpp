#pragma once
// What the ticker and history sessions do with one received binary frame, apart from their sockets: the ticker
// turns trades, quotes and depth into events, the history replay collects bars. Runtime-free, for the fuzz target.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "records/market.hpp"
#include "rithmic/requests.hpp"
#include "rithmic_link/book.hpp"

namespace dk {

using RithmicEmit = std::function<void(std::string_view event, std::string payload_json)>;

struct TickerDispatch {
  std::string symbol;  // the start symbol, as the page gave it
  std::chrono::milliseconds book_throttle{100};
  MarketByOrderBook book;
  std::chrono::steady_clock::time_point last_book_emit{};
};

inline constexpr std::size_t kRithmicBookDepth = 200;

// Handles one binary frame; the decoder's error text ends the session. Frames of other templates, and frames whose
// template id cannot be read, are ignored.
std::optional<std::string> rithmic_ticker_dispatch(TickerDispatch& ticker, std::string_view frame,
                                                   std::int64_t now_seconds, std::chrono::steady_clock::time_point now,
                                                   const RithmicEmit& emit);

// Takes one binary frame of a replay into the bars: 203 frames only, a bar of another contract or bar type (late
// bars of an earlier replay) dropped, incomplete bars skipped; the decoder's error text ends the replay.
std::optional<std::string> rithmic_history_take(std::map<std::int64_t, Candle>& bars, std::string_view frame,
                                                std::string_view contract, rithmic::BarType type);

}  // namespace dk
