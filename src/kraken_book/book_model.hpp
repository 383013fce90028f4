#pragma once
// One Kraken market's order book (futures product or spot pair) on a 0.00001 price grid, and the views made of it:
// the page's frame (best 200 a side), the futures heat lists (futures plus spot sizes) and the spot heat buckets.
// Pure and synchronous; the streams own their books and the shared spot book lives behind its own lock.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_value.hpp"
#include "records/market.hpp"

namespace dk {

inline constexpr double kPriceScale = 100000.0;
inline constexpr std::size_t kFrameDepth = 200;
inline constexpr std::size_t kHeatDepth = 400;

using BookSide = std::map<std::int64_t, double>;

struct KrakenBook {
  BookSide bids;
  BookSide asks;
  void clear() {
    bids.clear();
    asks.clear();
  }
};

// round(price × 100000), halves away from zero, saturated to the 64-bit range; NaN gives 0.
std::int64_t kraken_price_key(double price);
inline double kraken_key_price(std::int64_t key) { return static_cast<double>(key) / kPriceScale; }

// Sets (size above 0) or removes the level; "buy" selects the bids, any other side text the asks.
void kraken_book_apply_level(KrakenBook& book, std::string_view side, double price, double size);
// Applies one element of a spot book message's "data": its "bids" then its "asks" entries {price, qty}.
void kraken_parse_book_levels(KrakenBook& book, const json::Value& element);
// The page's view: mid of the best keys and the best 200 levels a side; none while a side is empty.
std::optional<BookFrame> kraken_book_top_levels(const KrakenBook& book, std::string_view product);
// The first `count` levels of a side from its high end or its low end.
std::vector<BookLevel> kraken_book_side_levels(const BookSide& side, std::size_t count, bool from_high);
// Heat of a futures frame: futures sizes plus spot sizes at equal keys, best 400 a side. Nothing when the spot
// book is missing or has an empty side.
void kraken_merge_heat(BookFrame& frame, const KrakenBook& futures, const KrakenBook* spot);
// Heat of a spot frame: sizes summed into 400-ish buckets spanning lowest bid to highest ask.
void kraken_bucket_heat(BookFrame& frame, const KrakenBook& book);
// Keeps the best `depth` levels of each side (spot books are subscribed at that depth; Kraken need not delete levels
// that leave it).
void kraken_book_cut(KrakenBook& book, std::size_t depth);

// A JSON number (integer or floating) as a double; anything else 0.
double json_number_or_zero(const json::Value* value);

}  // namespace dk
