#pragma once
// Broker replies read into vendor records: Alpaca's trading and snapshot replies (read from the body text, amounts
// kept as the decimal texts Alpaca sends) and the Kraken futures position and order lists (read from the parsed
// reply, numbers only as JSON numbers). The broker commands turn them into the page records of broker.hpp.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/codec.hpp"

namespace dk {

// Alpaca's account reply; nothing is required, so {} reads as five empty texts.
struct AlpacaRawAccount {
  std::string status;
  std::string currency;
  std::string equity;
  std::string cash;
  std::string buying_power;
};
constexpr auto describe_record(const AlpacaRawAccount*) {
  using A = AlpacaRawAccount;
  return json::record<A>("RawAccount", json::field("status", &A::status, json::kDefault),
                         json::field("currency", &A::currency, json::kDefault),
                         json::field("equity", &A::equity, json::kDefault),
                         json::field("cash", &A::cash, json::kDefault),
                         json::field("buying_power", &A::buying_power, json::kDefault));
}

// One Alpaca position; only the symbol is required.
struct AlpacaRawPosition {
  std::string symbol;
  std::string qty;
  std::string side;
  std::string avg_entry_price;
  std::string current_price;
  std::string market_value;
  std::string unrealized_pl;
  std::string unrealized_plpc;
};
constexpr auto describe_record(const AlpacaRawPosition*) {
  using P = AlpacaRawPosition;
  return json::record<P>("RawPosition", json::field("symbol", &P::symbol), json::field("qty", &P::qty, json::kDefault),
                         json::field("side", &P::side, json::kDefault),
                         json::field("avg_entry_price", &P::avg_entry_price, json::kDefault),
                         json::field("current_price", &P::current_price, json::kDefault),
                         json::field("market_value", &P::market_value, json::kDefault),
                         json::field("unrealized_pl", &P::unrealized_pl, json::kDefault),
                         json::field("unrealized_plpc", &P::unrealized_plpc, json::kDefault));
}

// One Alpaca order (an element of the open-orders reply, or the placement reply); nothing is required, and only
// the two prices take null.
struct AlpacaRawOrder {
  std::string id;
  std::string symbol;
  std::string side;
  std::string qty;
  std::string type;
  std::string status;
  std::string filled_qty;
  std::optional<std::string> limit_price;
  std::optional<std::string> stop_price;
};
constexpr auto describe_record(const AlpacaRawOrder*) {
  using O = AlpacaRawOrder;
  return json::record<O>("RawOrder", json::field("id", &O::id, json::kDefault),
                         json::field("symbol", &O::symbol, json::kDefault),
                         json::field("side", &O::side, json::kDefault), json::field("qty", &O::qty, json::kDefault),
                         json::field("type", &O::type, json::kDefault),
                         json::field("status", &O::status, json::kDefault),
                         json::field("filled_qty", &O::filled_qty, json::kDefault),
                         json::field("limit_price", &O::limit_price, json::kDefault),
                         json::field("stop_price", &O::stop_price, json::kDefault));
}

// The parts of Alpaca's stock snapshot: prices are JSON numbers, 0 when their key is missing.
struct RawTrade {
  double p = 0;
};
constexpr auto describe_record(const RawTrade*) {
  return json::record<RawTrade>("RawTrade", json::field("p", &RawTrade::p, json::kDefault));
}

struct RawQuoteData {
  double bp = 0;
  double ap = 0;
};
constexpr auto describe_record(const RawQuoteData*) {
  return json::record<RawQuoteData>("RawQuoteData", json::field("bp", &RawQuoteData::bp, json::kDefault),
                                    json::field("ap", &RawQuoteData::ap, json::kDefault));
}

struct RawBar {
  double c = 0;
};
constexpr auto describe_record(const RawBar*) {
  return json::record<RawBar>("RawBar", json::field("c", &RawBar::c, json::kDefault));
}

struct RawSnapshot {
  std::optional<RawTrade> latestTrade;
  std::optional<RawQuoteData> latestQuote;
  std::optional<RawBar> dailyBar;
  std::optional<RawBar> prevDailyBar;
};
constexpr auto describe_record(const RawSnapshot*) {
  using S = RawSnapshot;
  return json::record<S>("RawSnapshot", json::field("latestTrade", &S::latestTrade, json::kDefault),
                         json::field("latestQuote", &S::latestQuote, json::kDefault),
                         json::field("dailyBar", &S::dailyBar, json::kDefault),
                         json::field("prevDailyBar", &S::prevDailyBar, json::kDefault));
}

inline Result<AlpacaRawAccount> json_read_alpaca_account(std::string_view body) {
  return json::read_json<AlpacaRawAccount>(body);
}
inline Result<std::vector<AlpacaRawPosition>> json_read_alpaca_positions(std::string_view body) {
  return json::read_json<std::vector<AlpacaRawPosition>>(body);
}
inline Result<std::vector<AlpacaRawOrder>> json_read_alpaca_orders(std::string_view body) {
  return json::read_json<std::vector<AlpacaRawOrder>>(body);
}
inline Result<AlpacaRawOrder> json_read_alpaca_order(std::string_view body) {
  return json::read_json<AlpacaRawOrder>(body);
}
inline Result<RawSnapshot> json_read_raw_snapshot(std::string_view body) { return json::read_json<RawSnapshot>(body); }

// One element of Kraken's "openPositions"; every field has a default, so no key is ever missing.
struct KrakenRawPosition {
  std::string symbol;
  std::string side;
  double size = 0;
  double price = 0;
  double unrealizedPnl = 0;
  double unrealizedFunding = 0;
};
constexpr auto describe_record(const KrakenRawPosition*) {
  using P = KrakenRawPosition;
  return json::record<P>("RawPosition", json::field("symbol", &P::symbol, json::kDefault),
                         json::field("side", &P::side, json::kDefault), json::field("size", &P::size, json::kDefault),
                         json::field("price", &P::price, json::kDefault),
                         json::field("unrealizedPnl", &P::unrealizedPnl, json::kDefault),
                         json::field("unrealizedFunding", &P::unrealizedFunding, json::kDefault));
}

// The fields of a Kraken futures position, in declaration order.
enum class KrakenPositionKey { symbol, side, size, price, unrealizedPnl, unrealizedFunding };

// Tells a position key apart, exactly and case-sensitively; any other key gives none (its value is skipped).
std::optional<KrakenPositionKey> kraken_position_key(std::string_view key);

// One element of Kraken's "openOrders"; every field has a default.
struct KrakenRawOrder {
  std::string order_id;
  std::string symbol;
  std::string side;
  std::string orderType;
  std::string status;
  double unfilledSize = 0;
  double filledSize = 0;
  std::optional<double> limitPrice;
  std::optional<double> stopPrice;
};
constexpr auto describe_record(const KrakenRawOrder*) {
  using O = KrakenRawOrder;
  return json::record<O>("RawOrder", json::field("order_id", &O::order_id, json::kDefault),
                         json::field("symbol", &O::symbol, json::kDefault),
                         json::field("side", &O::side, json::kDefault),
                         json::field("orderType", &O::orderType, json::kDefault),
                         json::field("status", &O::status, json::kDefault),
                         json::field("unfilledSize", &O::unfilledSize, json::kDefault),
                         json::field("filledSize", &O::filledSize, json::kDefault),
                         json::field("limitPrice", &O::limitPrice, json::kDefault),
                         json::field("stopPrice", &O::stopPrice, json::kDefault));
}

inline Result<KrakenRawPosition> json_read_kraken_position(const json::Value& element) {
  return json::read_value<KrakenRawPosition>(element);
}
inline Result<KrakenRawOrder> json_read_kraken_order(const json::Value& element) {
  return json::read_value<KrakenRawOrder>(element);
}

// The list under "openPositions" / "openOrders" of a parsed reply: an absent key is the empty list, anything but
// an array (null included) fails, and one bad element fails the whole list.
Result<std::vector<KrakenRawPosition>> json_read_open_positions(const json::Value& reply);
Result<std::vector<KrakenRawOrder>> json_read_open_orders(const json::Value& reply);

}  // namespace dk
