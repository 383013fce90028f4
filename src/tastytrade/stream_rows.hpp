#pragma once
// Quote-streamer rows to the page's records: trades, quotes and one-minute candles, each row cleaned by the value
// rules and credited to every application symbol that asked for its streamer symbol.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records/tastytrade.hpp"
#include "tastytrade/dxlink_rows.hpp"

namespace dk {

// Looked up by a row's text without copying it.
struct DxTextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

// Streamer symbol (or candle symbol) -> the application symbols that reached it, in subscription order.
using DxSymbolMap = std::unordered_map<std::string, std::vector<std::string>, DxTextHash, std::equal_to<>>;

// "UP"/"ZERO_UP" -> "buy", "DOWN"/"ZERO_DOWN" -> "sell", else none.
std::optional<std::string> tasty_tick_side(const std::string_view* direction);

// `now_s` stands in for a trade without a usable time. A row whose price is not finite and positive is dropped.
std::vector<TastyTrade> tasty_trade_rows(const DxBatch& batch, const DxSymbolMap& symbols, std::int64_t now_s);
// A non-finite bid or ask reads as 0; a row with neither side above 0 is dropped.
std::vector<TastyQuote> tasty_quote_rows(const DxBatch& batch, const DxSymbolMap& symbols);
// A row whose close or time is not finite and positive is dropped. An absent eventSymbol goes to the only chart.
std::vector<TastyCandle> tasty_candle_rows(const DxBatch& batch, const DxSymbolMap& candles);

// One cleaned bar of a candle row, or none when close or time is unusable.
struct DxBar {
  std::int64_t time = 0;
  double open = 0, high = 0, low = 0, close = 0, volume = 0;
};
struct DxCandleFields {
  std::optional<std::size_t> time, open, high, low, close, volume;
  explicit DxCandleFields(const std::vector<std::string>& fields);
};
std::optional<DxBar> tasty_candle_bar(const DxBatch& batch, const DxCandleFields& at, std::size_t row);

}  // namespace dk
