/*
 * Keeps each side of a book as an ordered map from integer price keys to sizes, and derives the
 * page's views from it. Prices become keys by scaling and rounding, so prices closer than half a
 * grid step share one key. Updates set or erase one key, and the views read the maps from their
 * best end: bids from the highest key, asks from the lowest. The futures heat adds spot sizes into
 * copies of the futures sides, while the spot heat regroups one book's keys into buckets of equal
 * width.
 */
#include "kraken_book/book_model.hpp"

#include <cmath>
#include <iterator>
#include <limits>

namespace dk {

std::int64_t kraken_price_key(double price) {
  // Example: 0.123456 scales to 12345.6 and rounds to key 12346. NaN and out-of-range values are
  // caught before the cast, whose result would otherwise be undefined; 2^63 is the first double
  // past the int64 range.
  const double scaled = std::round(price * kPriceScale);
  if (std::isnan(scaled)) return 0;
  if (scaled >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (scaled <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(scaled);
}

namespace {

void set_level(BookSide& side, std::int64_t key, double size) {
  // A zero, negative or NaN size removes the level.
  if (size > 0) {
    side.insert_or_assign(key, size);
  } else {
    side.erase(key);
  }
}

void apply_entries(BookSide& side, const json::Value* entries) {
  if (entries == nullptr || entries->kind() != json::Kind::Array) return;
  for (const json::Value& entry : entries->as_array()) {
    const bool object = entry.is_object();
    // Entries that are not objects, or whose price is missing, not a number or not above 0, are
    // skipped; a missing qty reads as 0 and so removes the level.
    const double price = object ? json_number_or_zero(entry.find("price")) : 0.0;
    if (!(price > 0)) continue;
    const double qty = object ? json_number_or_zero(entry.find("qty")) : 0.0;
    set_level(side, kraken_price_key(price), qty);
  }
}

void merge_into(BookSide& into, const BookSide& from) {
  // Both maps are sorted alike, so each key lands at or after the previous one; the hint keeps the
  // merge near linear.
  auto hint = into.begin();
  for (const auto& [key, size] : from) {
    hint = into.try_emplace(hint, key, 0.0);
    hint->second += size;
  }
}

}  // namespace

double json_number_or_zero(const json::Value* value) {
  if (value == nullptr || value->kind() != json::Kind::Number) return 0.0;
  return value->as_number().as_f64();
}

void kraken_book_apply_level(KrakenBook& book, std::string_view side, double price, double size) {
  set_level(side == "buy" ? book.bids : book.asks, kraken_price_key(price), size);
}

void kraken_parse_book_levels(KrakenBook& book, const json::Value& element) {
  if (!element.is_object()) return;
  apply_entries(book.bids, element.find("bids"));
  apply_entries(book.asks, element.find("asks"));
}

std::vector<BookLevel> kraken_book_side_levels(const BookSide& side, std::size_t count, bool from_high) {
  std::vector<BookLevel> out;
  out.reserve(std::min(count, side.size()));
  auto push = [&](const auto& level) { out.push_back({kraken_key_price(level.first), level.second}); };
  if (from_high) {
    for (auto it = side.rbegin(); it != side.rend() && out.size() < count; ++it) push(*it);
  } else {
    for (auto it = side.begin(); it != side.end() && out.size() < count; ++it) push(*it);
  }
  return out;
}

std::optional<BookFrame> kraken_book_top_levels(const KrakenBook& book, std::string_view product) {
  if (book.bids.empty() || book.asks.empty()) return std::nullopt;
  BookFrame frame;
  frame.product = std::string(product);
  // The mid is taken in keys and scaled back: bid key 5000000 and ask key 5000100 give 50.0005.
  const double best_bid = static_cast<double>(book.bids.rbegin()->first);
  const double best_ask = static_cast<double>(book.asks.begin()->first);
  frame.last = (best_bid + best_ask) * 0.5 / kPriceScale;
  frame.bids = kraken_book_side_levels(book.bids, kFrameDepth, true);
  frame.asks = kraken_book_side_levels(book.asks, kFrameDepth, false);
  return frame;
}

void kraken_merge_heat(BookFrame& frame, const KrakenBook& futures, const KrakenBook* spot) {
  if (spot == nullptr || spot->bids.empty() || spot->asks.empty()) return;
  BookSide bids = futures.bids;
  merge_into(bids, spot->bids);
  BookSide asks = futures.asks;
  merge_into(asks, spot->asks);
  frame.heat_bids = kraken_book_side_levels(bids, kHeatDepth, true);
  frame.heat_asks = kraken_book_side_levels(asks, kHeatDepth, false);
}

void kraken_bucket_heat(BookFrame& frame, const KrakenBook& book) {
  if (book.bids.empty() || book.asks.empty()) return;
  // The span covers the whole book, lowest bid to highest ask, not only the best levels.
  const std::int64_t lo = book.bids.begin()->first;
  const std::int64_t hi = book.asks.rbegin()->first;
  // A crossed or saturated book may overflow the difference: it then buckets by 1.
  std::int64_t width = 1;
  if (hi > lo) {
    const auto span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
    const std::uint64_t quotient = span / kHeatDepth;
    // Example: keys 4,000,000 to 6,000,000 span 2,000,000 and give width 5000 (0.05 in price); any
    // span under 800 keys keeps width 1.
    if (quotient > 1) width = quotient > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                                  ? std::numeric_limits<std::int64_t>::max()
                                  : static_cast<std::int64_t>(quotient);
  }
  auto bucket = [width](const BookSide& side) {
    BookSide out;
    for (const auto& [key, size] : side) {
      std::int64_t rest = key % width;
      if (rest < 0) rest += width;  // floor for the (never seen) negative keys
      // Each bucket is keyed by its floor; keys arrive in order, so the end hint puts each new
      // bucket at the back.
      out.try_emplace(out.end(), key - rest, 0.0)->second += size;
    }
    return out;
  };
  frame.heat_bids = kraken_book_side_levels(bucket(book.bids), kHeatDepth, true);
  frame.heat_asks = kraken_book_side_levels(bucket(book.asks), kHeatDepth, false);
}

// Bids lose their lowest keys and asks their highest, the levels farthest from the touch.
void kraken_book_cut(KrakenBook& book, std::size_t depth) {
  while (book.bids.size() > depth) book.bids.erase(book.bids.begin());
  while (book.asks.size() > depth) book.asks.erase(std::prev(book.asks.end()));
}

}  // namespace dk
