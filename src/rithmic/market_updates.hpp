#pragma once
// What the ticker session takes from each market-data update: a trade, a two-sided quote, order-book changes.
#include <cstdint>
#include <optional>
#include <string_view>

#include "rithmic/market_data_messages.hpp"
#include "rithmic/requests.hpp"

namespace dk::rithmic {

struct TradeTick {
  double price = 0;
  std::int32_t size = 0;
  std::int64_t time = 0;  // seconds since 1970-01-01 UTC
  std::optional<Side> aggressor;
};

// Nothing without trade_price; the trade's ssboe when above 0, else `now_seconds`; aggressor 1 buy, 2 sell.
std::optional<TradeTick> trade_tick(const LastTrade& update, std::int64_t now_seconds);

struct QuoteTick {
  double bid_price = 0;
  double ask_price = 0;
  std::int32_t bid_size = 0;
  std::int32_t ask_size = 0;
};

// Nothing unless both prices are present; an update with one side is dropped whole.
std::optional<QuoteTick> quote_tick(const BestBidOffer& update);

struct DepthChange {
  enum class Kind { remove, upsert };
  Kind kind = Kind::upsert;
  FrameText order_id;  // borrows from the update's frame
  Side side = Side::sell;  // upsert only: transaction_type 1 is the bid, anything else the ask
  double price = 0;
  std::int32_t size = 0;
  std::optional<double> previous_price;
};

// Calls `fn` with each change of the message, entry by entry along exchange_order_id: update_type 3 removes;
// otherwise an entry with both a price and a transaction type adds or replaces; other entries are skipped.
template <class Fn>
void for_each_depth_change(const DepthByOrder& update, Fn&& fn) {
  for (std::size_t i = 0; i < update.exchange_order_id.size(); ++i) {
    DepthChange change;
    change.order_id = update.exchange_order_id[i];
    if (i < update.update_type.size() && update.update_type[i] == 3) {
      change.kind = DepthChange::Kind::remove;
      fn(change);
      continue;
    }
    if (i >= update.depth_price.size() || i >= update.transaction_type.size()) continue;
    change.side = update.transaction_type[i] == 1 ? Side::buy : Side::sell;
    change.price = update.depth_price[i];
    change.size = i < update.depth_size.size() ? update.depth_size[i] : 0;
    if (i < update.prev_depth_price_flag.size() && update.prev_depth_price_flag[i] &&
        i < update.prev_depth_price.size()) {
      change.previous_price = update.prev_depth_price[i];
    }
    fn(change);
  }
}

}  // namespace dk::rithmic
