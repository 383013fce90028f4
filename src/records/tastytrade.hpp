#pragma once
// tastytrade records for the page: the rows of its command results and the payloads of its quote, trade, candle
// and option streams. Only written; the broker's own replies are read through json_number_or_text.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/codec.hpp"

namespace dk {

// The balances of the signed-in account (the result of tasty_account).
struct TastyAccount {
  std::string account;
  double equity = 0;
  double cash = 0;
  double buying_power = 0;
};
constexpr auto describe_record(const TastyAccount*) {
  using A = TastyAccount;
  return json::record<A>("TastyAccount", json::field("account", &A::account), json::field("equity", &A::equity),
                         json::field("cash", &A::cash), json::field("buying_power", &A::buying_power));
}

// One crypto instrument and its tick size.
struct TastyInstrument {
  std::string symbol;
  double tick = 0;
};
constexpr auto describe_record(const TastyInstrument*) {
  return json::record<TastyInstrument>("TastyInstrument", json::field("symbol", &TastyInstrument::symbol),
                                       json::field("tick", &TastyInstrument::tick));
}

// One position (also the rows of the option positions); qty negative when short, avg 0 when the broker has none.
struct TastyPosition {
  std::string symbol;
  double qty = 0;
  double avg = 0;
};
constexpr auto describe_record(const TastyPosition*) {
  return json::record<TastyPosition>("TastyPosition", json::field("symbol", &TastyPosition::symbol),
                                     json::field("qty", &TastyPosition::qty), json::field("avg", &TastyPosition::avg));
}

// One working order; id is the broker's number as text, complex_id the bracket it belongs to.
struct TastyOrder {
  std::string id;
  std::string symbol;
  std::string side;
  double qty = 0;
  std::string order_type;
  std::optional<double> limit_price;
  std::optional<double> stop_price;
  std::optional<std::string> complex_id;
};
constexpr auto describe_record(const TastyOrder*) {
  using O = TastyOrder;
  return json::record<O>("TastyOrder", json::field("id", &O::id), json::field("symbol", &O::symbol),
                         json::field("side", &O::side), json::field("qty", &O::qty),
                         json::field("order_type", &O::order_type), json::field("limit_price", &O::limit_price),
                         json::field("stop_price", &O::stop_price), json::field("complex_id", &O::complex_id));
}

// "tasty-trade"; side is none when the tick direction gives no side.
struct TastyTrade {
  std::string symbol;
  double price = 0;
  double size = 0;
  std::int64_t time = 0;
  std::optional<std::string> side;
};
constexpr auto describe_record(const TastyTrade*) {
  using T = TastyTrade;
  return json::record<T>("TastyTrade", json::field("symbol", &T::symbol), json::field("price", &T::price),
                         json::field("size", &T::size), json::field("time", &T::time), json::field("side", &T::side));
}

// "tasty-candle"; time in Unix seconds.
struct TastyCandle {
  std::string symbol;
  std::int64_t time = 0;
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;
};
constexpr auto describe_record(const TastyCandle*) {
  using C = TastyCandle;
  return json::record<C>("TastyCandle", json::field("symbol", &C::symbol), json::field("time", &C::time),
                         json::field("open", &C::open), json::field("high", &C::high), json::field("low", &C::low),
                         json::field("close", &C::close), json::field("volume", &C::volume));
}

// "tasty-quote".
struct TastyQuote {
  std::string symbol;
  double bid = 0;
  double ask = 0;
  double bidSize = 0;
  double askSize = 0;
};
constexpr auto describe_record(const TastyQuote*) {
  using Q = TastyQuote;
  return json::record<Q>("TastyQuote", json::field("symbol", &Q::symbol), json::field("bid", &Q::bid),
                         json::field("ask", &Q::ask), json::field("bidSize", &Q::bidSize),
                         json::field("askSize", &Q::askSize));
}

// The rows of one option-stream message, keyed by the option's streamer symbol.
struct OptionQuoteRow {
  std::string symbol;
  double bid = 0;
  double ask = 0;
};
constexpr auto describe_record(const OptionQuoteRow*) {
  using R = OptionQuoteRow;
  return json::record<R>("OptionQuoteRow", json::field("symbol", &R::symbol), json::field("bid", &R::bid),
                         json::field("ask", &R::ask));
}

struct OptionGreeksRow {
  std::string symbol;
  double volatility = 0;
  double delta = 0;
  double gamma = 0;
  double theta = 0;
  double vega = 0;
  double rho = 0;
};
constexpr auto describe_record(const OptionGreeksRow*) {
  using R = OptionGreeksRow;
  return json::record<R>("OptionGreeksRow", json::field("symbol", &R::symbol),
                         json::field("volatility", &R::volatility), json::field("delta", &R::delta),
                         json::field("gamma", &R::gamma), json::field("theta", &R::theta),
                         json::field("vega", &R::vega), json::field("rho", &R::rho));
}

struct OptionTradeRow {
  std::string symbol;
  double price = 0;
};
constexpr auto describe_record(const OptionTradeRow*) {
  return json::record<OptionTradeRow>("OptionTradeRow", json::field("symbol", &OptionTradeRow::symbol),
                                      json::field("price", &OptionTradeRow::price));
}

struct OptionSummaryRow {
  std::string symbol;
  double open_interest = 0;
};
constexpr auto describe_record(const OptionSummaryRow*) {
  return json::record<OptionSummaryRow>("OptionSummaryRow", json::field("symbol", &OptionSummaryRow::symbol),
                                        json::field("open_interest", &OptionSummaryRow::open_interest));
}

// "tasty-opt-frame": one data message of the option stream, each list in message order.
struct OptionFrame {
  std::vector<OptionQuoteRow> quotes;
  std::vector<OptionGreeksRow> greeks;
  std::vector<OptionTradeRow> trades;
  std::vector<OptionSummaryRow> summaries;
};
constexpr auto describe_record(const OptionFrame*) {
  using F = OptionFrame;
  return json::record<F>("OptionFrame", json::field("quotes", &F::quotes), json::field("greeks", &F::greeks),
                         json::field("trades", &F::trades), json::field("summaries", &F::summaries));
}

// One strike of an option chain: the two option symbols and their streamer symbols.
struct OptionStrike {
  double strike = 0;
  std::string call;
  std::string put;
  std::string callStreamer;
  std::string putStreamer;
};
constexpr auto describe_record(const OptionStrike*) {
  using S = OptionStrike;
  return json::record<S>("OptionStrike", json::field("strike", &S::strike), json::field("call", &S::call),
                         json::field("put", &S::put), json::field("callStreamer", &S::callStreamer),
                         json::field("putStreamer", &S::putStreamer));
}

struct OptionExpiration {
  std::string date;
  std::int64_t dte = 0;
  std::vector<OptionStrike> strikes;
};
constexpr auto describe_record(const OptionExpiration*) {
  using E = OptionExpiration;
  return json::record<E>("OptionExpiration", json::field("date", &E::date), json::field("dte", &E::dte),
                         json::field("strikes", &E::strikes));
}

// The option chain of one underlying (the result of tasty_option_chain), expirations in the broker's order.
struct OptionChain {
  std::string underlying;
  std::vector<OptionExpiration> expirations;
};
constexpr auto describe_record(const OptionChain*) {
  return json::record<OptionChain>("OptionChain", json::field("underlying", &OptionChain::underlying),
                                   json::field("expirations", &OptionChain::expirations));
}

inline std::string json_write_tasty_position_list(const std::vector<TastyPosition>& rows) {
  return json::to_json(rows);
}
inline std::string json_write_tasty_option_position_list(const std::vector<TastyPosition>& rows) {
  return json::to_json(rows);
}
inline std::string json_write_tasty_order_list(const std::vector<TastyOrder>& rows) { return json::to_json(rows); }
inline std::string json_write_tasty_instrument_list(const std::vector<TastyInstrument>& rows) {
  return json::to_json(rows);
}
inline std::string json_write_option_expiration_list(const std::vector<OptionExpiration>& rows) {
  return json::to_json(rows);
}

}  // namespace dk
