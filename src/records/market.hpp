#pragma once
// Market-data records shared by the vendors, the brokers and the page.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "records/codec.hpp"
#include "records/float_pair.hpp"

namespace dk {

// One price bar; time in Unix seconds.
struct Candle {
  std::int64_t time = 0;
  double open = 0;
  double high = 0;
  double low = 0;
  double close = 0;
  double volume = 0;
};
constexpr auto describe_record(const Candle*) {
  return json::record<Candle>("Candle", json::field("time", &Candle::time), json::field("open", &Candle::open),
                              json::field("high", &Candle::high), json::field("low", &Candle::low),
                              json::field("close", &Candle::close), json::field("volume", &Candle::volume));
}

inline Result<std::vector<Candle>> json_read_candle_list(const json::Value& v) {
  return json::read_value<std::vector<Candle>>(v);
}
inline std::string json_write_candle_list(const std::vector<Candle>& bars) { return json::to_json(bars); }
inline std::string json_write_candle(const Candle& bar) { return json::to_json(bar); }

// One minute of order flow: buying aggressors' size minus selling aggressors' size.
struct DeltaPoint {
  std::int64_t time = 0;
  double delta = 0;
};
constexpr auto describe_record(const DeltaPoint*) {
  return json::record<DeltaPoint>("DeltaPoint", json::field("time", &DeltaPoint::time),
                                  json::field("delta", &DeltaPoint::delta));
}
inline std::string json_write_delta_list(const std::vector<DeltaPoint>& points) { return json::to_json(points); }

// One hit of the symbol search; kind is "Stock" or "ETF".
struct SymbolHit {
  std::string symbol;
  std::string name;
  std::string kind;
};
constexpr auto describe_record(const SymbolHit*) {
  return json::record<SymbolHit>("SymbolHit", json::field("symbol", &SymbolHit::symbol),
                                 json::field("name", &SymbolHit::name), json::field("kind", &SymbolHit::kind));
}
inline std::string json_write_symbol_hit_list(const std::vector<SymbolHit>& hits) { return json::to_json(hits); }

// One trade of the Alpaca and Databento live trade streams; time in Unix seconds.
struct TradePrint {
  std::string symbol;
  double price = 0;
  double size = 0;
  std::int64_t time = 0;
};
constexpr auto describe_record(const TradePrint*) {
  return json::record<TradePrint>("TradePrint", json::field("symbol", &TradePrint::symbol),
                                  json::field("price", &TradePrint::price), json::field("size", &TradePrint::size),
                                  json::field("time", &TradePrint::time));
}

// One trade of the Kraken spot trade channel; time in Unix milliseconds. The event payload is always a list.
struct KrakenTrade {
  std::string product;
  double price = 0;
  double qty = 0;
  std::string side;
  std::int64_t time = 0;
};
constexpr auto describe_record(const KrakenTrade*) {
  return json::record<KrakenTrade>("KrakenTrade", json::field("product", &KrakenTrade::product),
                                   json::field("price", &KrakenTrade::price), json::field("qty", &KrakenTrade::qty),
                                   json::field("side", &KrakenTrade::side), json::field("time", &KrakenTrade::time));
}

struct BookLevel {
  double price = 0;
  double size = 0;
};
constexpr auto describe_record(const BookLevel*) {
  return json::record<BookLevel>("BookLevel", json::field("price", &BookLevel::price),
                                 json::field("size", &BookLevel::size));
}

// One view of a Kraken order book. The heat lists (the paired spot book) leave their keys out when absent; an
// empty list is present and written as [].
struct BookFrame {
  std::string product;
  double last = 0;
  std::vector<BookLevel> bids;
  std::vector<BookLevel> asks;
  std::optional<std::vector<BookLevel>> heat_bids;
  std::optional<std::vector<BookLevel>> heat_asks;
};
constexpr auto describe_record(const BookFrame*) {
  return json::record<BookFrame>("BookFrame", json::field("product", &BookFrame::product),
                                 json::field("last", &BookFrame::last), json::field("bids", &BookFrame::bids),
                                 json::field("asks", &BookFrame::asks),
                                 json::field("heat_bids", &BookFrame::heat_bids, json::kOmitIfAbsent),
                                 json::field("heat_asks", &BookFrame::heat_asks, json::kOmitIfAbsent));
}

// One column of recorded book history: t and w in milliseconds, levels as 32-bit [price, size] pairs.
struct BookColumn {
  std::int64_t t = 0;
  double mid = 0;
  std::int64_t w = 0;
  std::vector<std::pair<float, float>> levels;
};
constexpr auto describe_record(const BookColumn*) {
  return json::record<BookColumn>("BookColumn", json::field("t", &BookColumn::t), json::field("mid", &BookColumn::mid),
                                  json::field("w", &BookColumn::w), json::field("levels", &BookColumn::levels));
}
inline std::string json_write_book_column_list(const std::vector<BookColumn>& columns) {
  return json::to_json(columns);
}

}  // namespace dk
