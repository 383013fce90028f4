/*
 * Each record type pairs a struct with a describe_record overload that lists its JSON keys against
 * member pointers. The json_write_* functions turn one record, or a list of them, into text
 * through json::to_json. The nine order keys are listed once in broker_order_fields and shared by
 * the plain Kraken order and the Alpaca order, which appends a key of its own. Renaming a key
 * string here changes what the page receives.
 */
#pragma once
// What the Alpaca, Kraken and Coinbase commands hand to the page: accounts, positions, orders, quotes and
// connection state. Only written.
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "records/codec.hpp"
#include "records/credentials.hpp"

namespace dk {

struct AlpacaPosition {
  std::string symbol;
  double qty = 0;
  std::string side;
  double avg_entry = 0;
  double current_price = 0;
  double market_value = 0;
  double unrealized_pl = 0;
  double unrealized_plpc = 0;
};
// The unnamed pointer parameter only picks this overload by type and is never read; each field
// pairs a key string with the member it comes from.
constexpr auto describe_record(const AlpacaPosition*) {
  using P = AlpacaPosition;
  // Every key string equals its member's name, but it is the string, not the member, that reaches
  // the page.
  return json::record<P>("AlpacaPosition", json::field("symbol", &P::symbol), json::field("qty", &P::qty),
                         json::field("side", &P::side), json::field("avg_entry", &P::avg_entry),
                         json::field("current_price", &P::current_price),
                         json::field("market_value", &P::market_value),
                         json::field("unrealized_pl", &P::unrealized_pl),
                         json::field("unrealized_plpc", &P::unrealized_plpc));
}

// One open or just-placed order as Kraken reports it: nine keys. The Alpaca form (AlpacaOrder) adds `live`.
struct BrokerOrder {
  std::string id;
  std::string symbol;
  std::string side;
  double qty = 0;
  std::string order_type;
  std::string status;
  double filled_qty = 0;
  std::optional<double> limit_price;
  // The only optional members of the order record; CoinbaseOrder has the same for limit_price.
  std::optional<double> stop_price;
};
// Returned as a tuple, so the BrokerOrder and AlpacaOrder descriptions share the same nine fields
// instead of each listing them.
constexpr auto broker_order_fields() {
  using O = BrokerOrder;
  return std::make_tuple(json::field("id", &O::id), json::field("symbol", &O::symbol), json::field("side", &O::side),
                         json::field("qty", &O::qty), json::field("order_type", &O::order_type),
                         json::field("status", &O::status), json::field("filled_qty", &O::filled_qty),
                         json::field("limit_price", &O::limit_price), json::field("stop_price", &O::stop_price));
}
constexpr auto describe_record(const BrokerOrder*) {
  // std::apply unpacks the tuple into json::record's field arguments.
  return std::apply([](auto... f) { return json::record<BrokerOrder>("BrokerOrder", f...); }, broker_order_fields());
}

// The Alpaca form: true when the order belongs to the live account, false for the paper one.
struct AlpacaOrder : BrokerOrder {
  // Defaults to false, so an order built without setting it reads as a paper order.
  bool live = false;
};
constexpr auto describe_record(const AlpacaOrder*) {
  // The nine shared fields come first, then "live"; the record keeps the name "BrokerOrder" rather
  // than a name of its own.
  return std::apply(
      [](auto... f) { return json::record<AlpacaOrder>("BrokerOrder", f..., json::field("live", &AlpacaOrder::live)); },
      broker_order_fields());
}

// One open Kraken futures position; qty is negative for a short one.
struct KrakenPosition {
  std::string symbol;
  double qty = 0;
  std::string side;
  double avg_entry = 0;
  double unrealized_pnl = 0;
  double unrealized_funding = 0;
};
// Six keys; unlike AlpacaPosition it has no current price or market value, but it adds
// unrealized_funding.
constexpr auto describe_record(const KrakenPosition*) {
  using P = KrakenPosition;
  return json::record<P>("KrakenPosition", json::field("symbol", &P::symbol), json::field("qty", &P::qty),
                         json::field("side", &P::side), json::field("avg_entry", &P::avg_entry),
                         json::field("unrealized_pnl", &P::unrealized_pnl),
                         json::field("unrealized_funding", &P::unrealized_funding));
}

struct AlpacaAccount {
  std::string status;
  std::string currency;
  double equity = 0;
  double cash = 0;
  double buying_power = 0;
  bool paper = false;
};
constexpr auto describe_record(const AlpacaAccount*) {
  using A = AlpacaAccount;
  return json::record<A>("AlpacaAccount", json::field("status", &A::status), json::field("currency", &A::currency),
                         json::field("equity", &A::equity), json::field("cash", &A::cash),
                         json::field("buying_power", &A::buying_power), json::field("paper", &A::paper));
}

struct AlpacaStatus {
  bool paper_connected = false;
  bool live_connected = false;
  bool paper_mode = false;
};
// Three independent flags; nothing here ties paper_mode to either connection.
constexpr auto describe_record(const AlpacaStatus*) {
  using S = AlpacaStatus;
  return json::record<S>("AlpacaStatus", json::field("paper_connected", &S::paper_connected),
                         json::field("live_connected", &S::live_connected), json::field("paper_mode", &S::paper_mode));
}

// change and change_pct are 0 when there is no previous close.
struct AlpacaQuote {
  std::string symbol;
  double last = 0;
  double bid = 0;
  double ask = 0;
  double change = 0;
  double change_pct = 0;
};
constexpr auto describe_record(const AlpacaQuote*) {
  using Q = AlpacaQuote;
  return json::record<Q>("AlpacaQuote", json::field("symbol", &Q::symbol), json::field("last", &Q::last),
                         json::field("bid", &Q::bid), json::field("ask", &Q::ask), json::field("change", &Q::change),
                         json::field("change_pct", &Q::change_pct));
}

struct KrakenAccount {
  std::string currency;
  double equity = 0;
  double available_margin = 0;
  double balance = 0;
  double pnl = 0;
};
constexpr auto describe_record(const KrakenAccount*) {
  using A = KrakenAccount;
  return json::record<A>("KrakenAccount", json::field("currency", &A::currency), json::field("equity", &A::equity),
                         json::field("available_margin", &A::available_margin), json::field("balance", &A::balance),
                         json::field("pnl", &A::pnl));
}

struct KrakenStatus {
  bool connected = false;
  bool demo = false;
};
constexpr auto describe_record(const KrakenStatus*) {
  return json::record<KrakenStatus>("KrakenStatus", json::field("connected", &KrakenStatus::connected),
                                    json::field("demo", &KrakenStatus::demo));
}

// One Coinbase holding other than US dollars.
struct CoinbaseBalance {
  std::string currency;
  double qty = 0;
};
constexpr auto describe_record(const CoinbaseBalance*) {
  return json::record<CoinbaseBalance>("CoinbaseBalance", json::field("currency", &CoinbaseBalance::currency),
                                       json::field("qty", &CoinbaseBalance::qty));
}

// usd sums the available balances of the USD accounts; every other currency is a holding.
struct CoinbaseAccount {
  double usd = 0;
  std::vector<CoinbaseBalance> holdings;
};
// holdings is a vector of CoinbaseBalance records, written through that type's own description.
constexpr auto describe_record(const CoinbaseAccount*) {
  return json::record<CoinbaseAccount>("CoinbaseAccount", json::field("usd", &CoinbaseAccount::usd),
                                       json::field("holdings", &CoinbaseAccount::holdings));
}

// One open Coinbase order; limit_price is none for a market order.
struct CoinbaseOrder {
  std::string id;
  std::string product;
  std::string side;
  double qty = 0;
  std::optional<double> limit_price;
};
constexpr auto describe_record(const CoinbaseOrder*) {
  using O = CoinbaseOrder;
  return json::record<O>("CoinbaseOrder", json::field("id", &O::id), json::field("product", &O::product),
                         json::field("side", &O::side), json::field("qty", &O::qty),
                         json::field("limit_price", &O::limit_price));
}

// Each writer below is a thin wrapper over json::to_json, so its output follows the
// describe_record of the type it takes.
inline std::string json_write_alpaca_position_list(const std::vector<AlpacaPosition>& rows) {
  return json::to_json(rows);
}
// Alpaca orders are written as AlpacaOrder, so each object has the extra "live" key.
inline std::string json_write_alpaca_order_list(const std::vector<AlpacaOrder>& rows) { return json::to_json(rows); }
inline std::string json_write_alpaca_order(const AlpacaOrder& order) { return json::to_json(order); }
inline std::string json_write_kraken_position_list(const std::vector<KrakenPosition>& rows) {
  return json::to_json(rows);
}
// Kraken orders are plain BrokerOrder records: the nine shared keys and no "live".
inline std::string json_write_kraken_order_list(const std::vector<BrokerOrder>& rows) { return json::to_json(rows); }
inline std::string json_write_kraken_order(const BrokerOrder& order) { return json::to_json(order); }
inline std::string json_write_alpaca_account(const AlpacaAccount& a) { return json::to_json(a); }
inline std::string json_write_alpaca_status(const AlpacaStatus& s) { return json::to_json(s); }
inline std::string json_write_alpaca_quote(const AlpacaQuote& q) { return json::to_json(q); }
inline std::string json_write_kraken_account(const KrakenAccount& a) { return json::to_json(a); }
inline std::string json_write_kraken_status(const KrakenStatus& s) { return json::to_json(s); }
// The secret string of the stored Rithmic log-in.
inline std::string json_write_rithmic_creds(const RithmicCreds& creds) { return json::to_json(creds); }
// Coinbase orders carry only their own five keys and share nothing with BrokerOrder.
inline std::string json_write_coinbase_order_list(const std::vector<CoinbaseOrder>& rows) {
  return json::to_json(rows);
}

}  // namespace dk
