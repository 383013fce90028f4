/*
 * Keeps an order-by-order book for one ticker. Each depth row updates the order stored under its
 * exchange id and moves its size between price levels, so each level holds the summed size of the
 * orders resting there. Prices become integer keys once, so equal prices always land in the same
 * level. rithmic_apply_depth_update walks a decoded frame's parallel arrays into upserts and
 * removals, and rithmic_book_levels reads the best levels back as prices together with the mid.
 * The orders map and the two level maps must change together, so every path that adds, moves or
 * drops an order also adjusts its level.
 */
#include "rithmic_link/book.hpp"

#include <cmath>
#include <limits>

namespace dk {
namespace {

// This is the number of key steps per price unit: 4567.25 becomes key 456725000, and key / kScale
// turns a key back into a price.
constexpr double kScale = 100000.0;

template <class Levels>
void add_to_level(Levels& levels, std::int64_t key, double delta, bool create) {
  auto it = levels.find(key);
  if (it == levels.end()) {
    if (!create) return;
    it = levels.emplace(key, 0.0).first;
  }
  it->second += delta;
  // A level at or below the floor is erased, so a sum left at zero (3 - 3) or at NaN does not
  // linger. Without create, a missing level stays missing rather than going negative.
  if (!(it->second > kBookLevelFloor)) levels.erase(it);
}

void change_level(MarketByOrderBook& book, bool is_ask, std::int64_t key, double delta, bool create) {
  if (is_ask) {
    add_to_level(book.asks, key, delta, create);
  } else {
    add_to_level(book.bids, key, delta, create);
  }
}

}  // namespace

std::int64_t rithmic_price_key(double price) noexcept {
  if (std::isnan(price)) return 0;
  const double scaled = std::round(price * kScale);
  constexpr double kTop = 9223372036854775808.0;  // 2^63
  // The key saturates at the int64 limits because casting an out-of-range double is undefined
  // behaviour.
  if (scaled >= kTop) return std::numeric_limits<std::int64_t>::max();
  if (scaled < -kTop) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(scaled);
}

void rithmic_book_remove_order(MarketByOrderBook& book, std::string_view order_id) {
  const auto it = book.orders.find(order_id);
  if (it == book.orders.end()) return;
  // The order is copied before the erase, because its fields are still needed to take its size off
  // its level.
  const BookOrder order = it->second;
  book.orders.erase(it);
  change_level(book, order.is_ask, order.price_key, -order.size, false);
}

namespace {

template <class Levels>
void replace_in_level(Levels& levels, std::int64_t key, double old_size, double new_size) {
  // The same steps as taking the old size off (the level going at 1e-9 or below) and adding the new one, with
  // one look-up of the level.
  auto it = levels.find(key);
  // Example: a level of 10 holds this order's 4 and another order's 6, and the order is resized to
  // 7. The sum becomes 10 - 4 = 6, then 6 + 7 = 13, which is stored in place.
  double sum = it == levels.end() ? 0.0 : it->second - old_size;
  if (!(sum > kBookLevelFloor)) sum = 0.0;
  sum += new_size;
  if (sum > kBookLevelFloor) {
    if (it == levels.end()) {
      levels.emplace(key, sum);
    } else {
      it->second = sum;
    }
  } else if (it != levels.end()) {
    levels.erase(it);
  }
}

}  // namespace

void rithmic_book_upsert_order(MarketByOrderBook& book, const DepthRow& row) {
  auto it = book.orders.find(row.order_id);
  // This is the fast path: a known order resized at the same side and price only changes its
  // level's sum.
  if (it != book.orders.end() && row.size > 0) {
    const std::int64_t key = rithmic_price_key(row.price);
    BookOrder& order = it->second;
    if (order.is_ask == row.is_ask && order.price_key == key) {
      if (row.is_ask) {
        replace_in_level(book.asks, key, order.size, row.size);
      } else {
        replace_in_level(book.bids, key, order.size, row.size);
      }
      order.size = row.size;
      return;
    }
  }
  // Otherwise the old contribution comes off its old level first. For an unknown order that
  // carries a previous price, the row's size comes off the level at that price on the row's side.
  if (it != book.orders.end()) {
    change_level(book, it->second.is_ask, it->second.price_key, -it->second.size, false);
  } else if (row.previous_price) {
    change_level(book, row.is_ask, rithmic_price_key(*row.previous_price), -row.size, false);
  }
  // A positive size places or replaces the order and adds it to its new level. A size of zero or
  // less drops a known order, whose size was already taken off above.
  if (row.size > 0) {
    const BookOrder order{rithmic_price_key(row.price), row.size, row.is_ask};
    if (it != book.orders.end()) {
      it->second = order;
    } else {
      book.orders.emplace(std::string(row.order_id), order);
    }
    change_level(book, order.is_ask, order.price_key, order.size, true);
  } else if (it != book.orders.end()) {
    book.orders.erase(it);
  }
}

void rithmic_apply_depth_update(MarketByOrderBook& book, const rithmic::DepthByOrder& update) {
  for (std::size_t i = 0; i < update.exchange_order_id.size(); ++i) {
    const std::string_view id = update.exchange_order_id[i].view();
    // Update type 3 removes the order by id, whatever the other arrays hold at this index.
    if (i < update.update_type.size() && update.update_type[i] == 3) {
      rithmic_book_remove_order(book, id);
      continue;
    }
    // Rows without a price or transaction type are skipped. Transaction type 1 gives a bid and any
    // other value an ask. A missing size reads as 0, which removes a known order.
    if (i >= update.depth_price.size() || i >= update.transaction_type.size()) continue;
    DepthRow row;
    row.order_id = id;
    row.price = update.depth_price[i];
    row.is_ask = update.transaction_type[i] != 1;
    row.size = i < update.depth_size.size() ? static_cast<double>(update.depth_size[i]) : 0.0;
    if (i < update.prev_depth_price_flag.size() && update.prev_depth_price_flag[i] &&
        i < update.prev_depth_price.size()) {
      row.previous_price = update.prev_depth_price[i];
    }
    rithmic_book_upsert_order(book, row);
  }
}

std::optional<BookLevels> rithmic_book_levels(const MarketByOrderBook& book, std::size_t n) {
  if (book.bids.empty() || book.asks.empty()) return std::nullopt;
  BookLevels out;
  out.bids.reserve(std::min(n, book.bids.size()));
  out.asks.reserve(std::min(n, book.asks.size()));
  for (const auto& [key, size] : book.bids) {
    if (out.bids.size() >= n) break;
    out.bids.push_back({static_cast<double>(key) / kScale, size});
  }
  for (const auto& [key, size] : book.asks) {
    if (out.asks.size() >= n) break;
    out.asks.push_back({static_cast<double>(key) / kScale, size});
  }
  // Both sides must be present for the mid, and each map's begin is its best level. Bid key
  // 456725000 and ask key 456750000 give (456725000 + 456750000) * 0.5 / 100000 = 4567.375.
  out.last = (static_cast<double>(book.bids.begin()->first) + static_cast<double>(book.asks.begin()->first)) * 0.5 /
             kScale;
  return out;
}

}  // namespace dk
