#pragma once
// The order-by-order book of one ticker session: resting orders by exchange id, summed into price levels per side.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "records/market.hpp"
#include "rithmic/market_data_messages.hpp"

namespace dk {

// Prices become integer keys of 1e-5 steps: nearest, halves away from zero, saturated, NaN as 0.
std::int64_t rithmic_price_key(double price) noexcept;

struct BookOrder {
  std::int64_t price_key = 0;
  double size = 0;
  bool is_ask = false;
};

struct DepthRow {
  std::string_view order_id;
  double price = 0;
  double size = 0;
  bool is_ask = false;
  std::optional<double> previous_price;
};

struct BookLevels {
  double last = 0;
  std::vector<BookLevel> bids;  // highest first
  std::vector<BookLevel> asks;  // lowest first
};

// Lets the orders map be searched with a view of the frame's text, without building a string per row.
struct BookIdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view id) const noexcept { return std::hash<std::string_view>{}(id); }
};

struct MarketByOrderBook {
  std::unordered_map<std::string, BookOrder, BookIdHash, std::equal_to<>> orders;
  std::map<std::int64_t, double, std::greater<>> bids;
  std::map<std::int64_t, double> asks;
};

// A level exists only while its sum is above this.
inline constexpr double kBookLevelFloor = 1e-9;

void rithmic_book_upsert_order(MarketByOrderBook& book, const DepthRow& row);
void rithmic_book_remove_order(MarketByOrderBook& book, std::string_view order_id);
void rithmic_apply_depth_update(MarketByOrderBook& book, const rithmic::DepthByOrder& update);
// At most n levels per side, best first, and the mid price; nothing while either side is empty.
std::optional<BookLevels> rithmic_book_levels(const MarketByOrderBook& book, std::size_t n);

}  // namespace dk
