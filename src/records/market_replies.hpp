#pragma once
// Market-data vendor replies, read in one pass from the body text: Alpaca bars, Polygon aggregates, the symbol
// search and the Kraken futures chart. Only read; the market-data commands turn them into Candle and SymbolHit.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/codec.hpp"

namespace dk {

// One Alpaca one-minute bar in the vendor's one-letter keys; t is an RFC 3339 text, parsed by the caller.
struct HistBar {
  std::string t;
  double o = 0;
  double h = 0;
  double l = 0;
  double c = 0;
  double v = 0;
};
constexpr auto describe_record(const HistBar*) {
  return json::record<HistBar>("HistBar", json::field("t", &HistBar::t), json::field("o", &HistBar::o),
                               json::field("h", &HistBar::h), json::field("l", &HistBar::l),
                               json::field("c", &HistBar::c), json::field("v", &HistBar::v, json::kDefault));
}

// The Alpaca bars reply: one page of bars; the paging token and every other key are skipped.
struct HistBars {
  std::vector<HistBar> bars;
};
constexpr auto describe_record(const HistBars*) {
  return json::record<HistBars>("HistBars", json::field("bars", &HistBars::bars, json::kDefault));
}
inline Result<HistBars> json_read_hist_bars(std::string_view body) { return json::read_json<HistBars>(body); }

// One Polygon aggregate; t is Unix milliseconds and required, the prices and the volume are 0.0 when left out.
// The array form needs all six elements since t comes last.
struct PolygonBar {
  double o = 0;
  double h = 0;
  double l = 0;
  double c = 0;
  double v = 0;
  std::int64_t t = 0;
};
constexpr auto describe_record(const PolygonBar*) {
  return json::record<PolygonBar>(
      "Bar", json::field("o", &PolygonBar::o, json::kDefault), json::field("h", &PolygonBar::h, json::kDefault),
      json::field("l", &PolygonBar::l, json::kDefault), json::field("c", &PolygonBar::c, json::kDefault),
      json::field("v", &PolygonBar::v, json::kDefault), json::field("t", &PolygonBar::t));
}

// The Polygon aggregates reply; results absent or null is none (the caller decides what that means).
struct AggResp {
  std::optional<std::vector<PolygonBar>> results;
};
constexpr auto describe_record(const AggResp*) {
  return json::record<AggResp>("AggResp", json::field("results", &AggResp::results));
}
inline Result<AggResp> json_read_agg_resp(std::string_view body) { return json::read_json<AggResp>(body); }

// One symbol-search hit; nothing is required, so [] and {} read alike.
struct SearchQuote {
  std::string symbol;
  std::optional<std::string> shortname;
  std::optional<std::string> longname;
  std::optional<std::string> quoteType;
};
constexpr auto describe_record(const SearchQuote*) {
  return json::record<SearchQuote>("Quote", json::field("symbol", &SearchQuote::symbol, json::kDefault),
                                   json::field("shortname", &SearchQuote::shortname, json::kDefault),
                                   json::field("longname", &SearchQuote::longname, json::kDefault),
                                   json::field("quoteType", &SearchQuote::quoteType, json::kDefault));
}

struct SearchResp {
  std::vector<SearchQuote> quotes;
};
constexpr auto describe_record(const SearchResp*) {
  return json::record<SearchResp>("SearchResp", json::field("quotes", &SearchResp::quotes, json::kDefault));
}
inline Result<SearchResp> json_read_search_resp(std::string_view body) { return json::read_json<SearchResp>(body); }

// One Kraken futures one-minute candle: time in Unix milliseconds, the figures as the decimal texts sent.
struct RawCandle {
  std::int64_t time = 0;
  std::string open;
  std::string high;
  std::string low;
  std::string close;
  std::string volume;
};
constexpr auto describe_record(const RawCandle*) {
  return json::record<RawCandle>("RawCandle", json::field("time", &RawCandle::time),
                                 json::field("open", &RawCandle::open), json::field("high", &RawCandle::high),
                                 json::field("low", &RawCandle::low), json::field("close", &RawCandle::close),
                                 json::field("volume", &RawCandle::volume));
}

// The Kraken futures charts reply.
struct CandlesResp {
  std::vector<RawCandle> candles;
};
constexpr auto describe_record(const CandlesResp*) {
  return json::record<CandlesResp>("CandlesResp", json::field("candles", &CandlesResp::candles, json::kDefault));
}
inline Result<CandlesResp> json_read_candles_resp(std::string_view body) { return json::read_json<CandlesResp>(body); }

}  // namespace dk
