#pragma once
// Payloads of the events the Rithmic sessions push to the page: trades, best bid and offer, the book, order
// updates and positions. Only written.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/codec.hpp"
#include "records/market.hpp"

namespace dk {

// "rithmic-trade"; side is none when the aggressor is not given.
struct RithmicTrade {
  std::string symbol;
  double price = 0;
  std::int32_t size = 0;
  std::int64_t time = 0;
  std::optional<std::string> side;
};
constexpr auto describe_record(const RithmicTrade*) {
  using T = RithmicTrade;
  return json::record<T>("RithmicTrade", json::field("symbol", &T::symbol), json::field("price", &T::price),
                         json::field("size", &T::size), json::field("time", &T::time), json::field("side", &T::side));
}

// "rithmic-quote".
struct RithmicQuote {
  std::string symbol;
  double bid = 0;
  double ask = 0;
  std::int32_t bidSize = 0;
  std::int32_t askSize = 0;
};
constexpr auto describe_record(const RithmicQuote*) {
  using Q = RithmicQuote;
  return json::record<Q>("RithmicQuote", json::field("symbol", &Q::symbol), json::field("bid", &Q::bid),
                         json::field("ask", &Q::ask), json::field("bidSize", &Q::bidSize),
                         json::field("askSize", &Q::askSize));
}

// "rithmic-book": always all four keys (no heat lists, unlike BookFrame).
struct RithmicBook {
  std::string product;
  double last = 0;
  std::vector<BookLevel> bids;
  std::vector<BookLevel> asks;
};
constexpr auto describe_record(const RithmicBook*) {
  using B = RithmicBook;
  return json::record<B>("RithmicBook", json::field("product", &B::product), json::field("last", &B::last),
                         json::field("bids", &B::bids), json::field("asks", &B::asks));
}

// "rithmic-order"; source is "rithmic" (the order plant's notification) or "exchange".
struct RithmicOrderUpdate {
  std::string basketId;
  std::string status;
  std::optional<std::string> symbol;
  std::optional<std::string> side;
  std::optional<std::int32_t> qty;
  std::optional<std::int32_t> filled;
  std::optional<double> price;
  std::string source;
};
constexpr auto describe_record(const RithmicOrderUpdate*) {
  using U = RithmicOrderUpdate;
  return json::record<U>("RithmicOrderUpdate", json::field("basketId", &U::basketId),
                         json::field("status", &U::status), json::field("symbol", &U::symbol),
                         json::field("side", &U::side), json::field("qty", &U::qty), json::field("filled", &U::filled),
                         json::field("price", &U::price), json::field("source", &U::source));
}

// "rithmic-position"; pnl comes from the update's text and is written null when that reads as NaN or infinity.
struct RithmicPosition {
  std::string symbol;
  std::int32_t qty = 0;
  double avg = 0;
  double pnl = 0;
};
constexpr auto describe_record(const RithmicPosition*) {
  using P = RithmicPosition;
  return json::record<P>("RithmicPosition", json::field("symbol", &P::symbol), json::field("qty", &P::qty),
                         json::field("avg", &P::avg), json::field("pnl", &P::pnl));
}

}  // namespace dk
