/*
 * Builds trade and quote ticks from decoded updates, treating absent sizes as 0.
 */
#include "rithmic/market_updates.hpp"

namespace dk::rithmic {

std::optional<TradeTick> trade_tick(const LastTrade& update, std::int64_t now_seconds) {
  if (!update.trade_price) return std::nullopt;
  TradeTick tick;
  tick.price = *update.trade_price;
  tick.size = update.trade_size.value_or(0);
  // An ssboe of 0 or below counts as missing, so such a trade takes now_seconds.
  tick.time = update.ssboe && *update.ssboe > 0 ? *update.ssboe : now_seconds;
  // Comparing the optional with 1 or 2 is false when aggressor is absent, so tick.aggressor then
  // stays empty.
  if (update.aggressor == 1) tick.aggressor = Side::buy;
  if (update.aggressor == 2) tick.aggressor = Side::sell;
  return tick;
}

std::optional<QuoteTick> quote_tick(const BestBidOffer& update) {
  if (!update.bid_price || !update.ask_price) return std::nullopt;
  return QuoteTick{*update.bid_price, *update.ask_price, update.bid_size.value_or(0), update.ask_size.value_or(0)};
}

}  // namespace dk::rithmic
