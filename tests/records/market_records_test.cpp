/*
 * Tests the market-data records. The writers turn candles, deltas, search hits, trades and
 * order-book frames into JSON, and the readers for vendor replies are checked through the shared
 * outcome helper. Write rows compare produced text with exact expected text. Read rows parse a
 * reply and either write the decoded record back or give the error. Together they pin which fields
 * are optional, which default when left out, which unknown fields are ignored, and how non-finite
 * numbers are written.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "records/market.hpp"
#include "records/market_replies.hpp"
#include "record_outcome.hpp"

namespace dk {
namespace {

using testing::outcome;

// Wherever a double field holds one of these non-finite values, the writers emit null.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(MarketRecords, Writers) {
  // The four frames differ only in their two optional heat lists, so each combination of set and
  // unset lists is written once.
  BookFrame plain{"PF_XBTUSD", 65000.5, {{65000, 1.5}}, {{65001, 0.25}}, std::nullopt, std::nullopt};
  BookFrame heat = plain;
  // An empty heat list is written as [], while a list left as nullopt is omitted from the object
  // altogether, as the plain frame shows.
  heat.heat_bids = std::vector<BookLevel>{};
  BookFrame asks_only = plain;
  // With only heat_asks set, only that key appears after asks, and its NaN size is written as
  // null.
  asks_only.heat_asks = std::vector<BookLevel>{{65002, kNaN}};
  BookFrame both = plain;
  // With both lists set, heat_bids is written before heat_asks.
  both.heat_bids = std::vector<BookLevel>{{64999, 3}};
  both.heat_asks = std::vector<BookLevel>{};
  // Candles keep -0.0 and print whole prices with .0. The book-column mid is written as a double,
  // so 1e13 stays plain. Levels are built from float literals and written as [price, size] pairs,
  // with NaN as null.
  testing::WriteCase cases[] = {
      {json_write_candle({60, 1, 2, 0.5, 1.5, 10}),
       R"({"time":60,"open":1.0,"high":2.0,"low":0.5,"close":1.5,"volume":10.0})"},
      {json_write_candle({-60, 1e16, 1e-6, 0.00001, -0.0, kNaN}),
       R"({"time":-60,"open":1e+16,"high":1e-6,"low":0.00001,"close":-0.0,"volume":null})"},
      {json_write_candle_list({}), "[]"},
      {json_write_candle_list({{1, 2, 3, 4, 5, 6}}),
       R"([{"time":1,"open":2.0,"high":3.0,"low":4.0,"close":5.0,"volume":6.0}])"},
      {json_write_delta_list({{120, -3.5}, {180, kInf}}), R"([{"time":120,"delta":-3.5},{"time":180,"delta":null}])"},
      {json_write_symbol_hit_list({{"SPY", "SPDR S&P 500 \"ETF\"", "ETF"}}),
       R"([{"symbol":"SPY","name":"SPDR S&P 500 \"ETF\"","kind":"ETF"}])"},
      {json::to_json(TradePrint{"ESZ5", 6012.25, 3, 1700000000}),
       R"({"symbol":"ESZ5","price":6012.25,"size":3.0,"time":1700000000})"},
      {json::to_json(std::vector<KrakenTrade>{{"XBT/USD", 65000.1, 0.001, "buy", 1700000000123}}),
       R"([{"product":"XBT/USD","price":65000.1,"qty":0.001,"side":"buy","time":1700000000123}])"},
      {json::to_json(plain),
       R"({"product":"PF_XBTUSD","last":65000.5,"bids":[{"price":65000.0,"size":1.5}],"asks":[{"price":65001.0,"size":0.25}]})"},
      {json::to_json(heat),
       R"({"product":"PF_XBTUSD","last":65000.5,"bids":[{"price":65000.0,"size":1.5}],"asks":[{"price":65001.0,"size":0.25}],"heat_bids":[]})"},
      {json::to_json(asks_only),
       R"({"product":"PF_XBTUSD","last":65000.5,"bids":[{"price":65000.0,"size":1.5}],"asks":[{"price":65001.0,"size":0.25}],"heat_asks":[{"price":65002.0,"size":null}]})"},
      {json::to_json(both),
       R"({"product":"PF_XBTUSD","last":65000.5,"bids":[{"price":65000.0,"size":1.5}],"asks":[{"price":65001.0,"size":0.25}],"heat_bids":[{"price":64999.0,"size":3.0}],"heat_asks":[]})"},
      {json_write_book_column_list({{1700000000000, 100.25, 5000, {{100.5f, 2.0f}, {0.1f, std::nanf("")}}},
                                    {1700000060000, 1e13, 60000, {}}}),
       R"([{"t":1700000000000,"mid":100.25,"w":5000,"levels":[[100.5,2.0],[0.1,null]]},)"
       R"({"t":1700000060000,"mid":10000000000000.0,"w":60000,"levels":[]}])"},
  };
  // Only the produced text is compared; nothing is read back here.
  for (const auto& c : cases) EXPECT_EQ(c.written, c.expected);
}

// In array form a missing trailing element is filled only for fields with a default, and the
// reported length is the position of the first absent required field. So [[1,2,0.5,1.5]] as a Bar
// has four elements but reports length 5, because v is filled in and t, the sixth, is required.
// Integers are accepted for f64 fields, and 1 comes back as 1.0.
TEST(MarketRecords, VendorReplies) {
  // Length errors point at the closing bracket: in {"bars":[["t",1,2,0.5]]} the inner array closes
  // at column 22. Missing-field errors point at the closing brace, column 38 in the row that
  // leaves out c.
  testing::ReadCase cases[] = {
      // Alpaca bars: one page, v may be left out, t stays text.
      {outcome<HistBars>, "{}", R"({"bars":[]})"},
      {outcome<HistBars>, "[]", R"({"bars":[]})"},
      {outcome<HistBars>, R"({"bars":null})", "error: invalid type: null, expected a sequence at line 1 column 12"},
      {outcome<HistBars>,
       R"({"bars":[{"t":"2024-01-02T14:30:00Z","o":1,"h":2,"l":0.5,"c":1.5,"n":7,"vw":1.2}],"next_page_token":"x"})",
       R"({"bars":[{"t":"2024-01-02T14:30:00Z","o":1.0,"h":2.0,"l":0.5,"c":1.5,"v":0.0}]})"},
      {outcome<HistBars>, R"({"bars":[["2024-01-02T14:30:00Z",1,2,0.5,1.5]]})",
       R"({"bars":[{"t":"2024-01-02T14:30:00Z","o":1.0,"h":2.0,"l":0.5,"c":1.5,"v":0.0}]})"},
      {outcome<HistBars>, R"({"bars":[["t",1,2,0.5]]})",
       "error: invalid length 4, expected struct HistBar with 6 elements at line 1 column 22"},
      {outcome<HistBars>, R"({"bars":[{"t":"x","o":1,"h":2,"l":0.5}]})",
       "error: missing field `c` at line 1 column 38"},
      {outcome<HistBars>, R"({"bars":[{"t":"x","o":1,"h":2,"l":0.5,"c":1,"v":null}]})",
       "error: invalid type: null, expected f64 at line 1 column 52"},
      {outcome<HistBars>, R"({"bars":[{"t":"x","o":"1","h":2,"l":0.5,"c":1}]})",
       "error: invalid type: string \"1\", expected f64 at line 1 column 25"},
      {outcome<HistBars>, R"({"bars":[]} x)", "error: trailing characters at line 1 column 13"},
      {outcome<HistBars>, "null", "error: invalid type: null, expected struct HistBars at line 1 column 4"},
      // Polygon aggregates: results optional; prices and volume 0.0 when left out; t a whole number of milliseconds,
      // required and last in the array form.
      {outcome<AggResp>, "{}", R"({"results":null})"},
      {outcome<AggResp>, R"({"results":null,"status":"OK"})", R"({"results":null})"},
      {outcome<AggResp>, R"({"results":[]})", R"({"results":[]})"},
      {outcome<AggResp>, "[null]", R"({"results":null})"},
      {outcome<AggResp>, "[]", "error: invalid length 0, expected struct AggResp with 1 element at line 1 column 2"},
      {outcome<AggResp>, R"({"results":[{"o":1,"h":2,"l":0.5,"c":1.5,"t":60000,"vw":3}]})",
       R"({"results":[{"o":1.0,"h":2.0,"l":0.5,"c":1.5,"v":0.0,"t":60000}]})"},
      {outcome<AggResp>, R"({"results":[{"o":1,"h":2,"l":0.5,"c":1.5,"v":12345,"t":60000}]})",
       R"({"results":[{"o":1.0,"h":2.0,"l":0.5,"c":1.5,"v":12345.0,"t":60000}]})"},
      {outcome<AggResp>, R"({"results":[[1,2,0.5,1.5,10,60000]]})",
       R"({"results":[{"o":1.0,"h":2.0,"l":0.5,"c":1.5,"v":10.0,"t":60000}]})"},
      {outcome<AggResp>, R"({"results":[[1,2,0.5,1.5]]})",
       "error: invalid length 5, expected struct Bar with 6 elements at line 1 column 25"},
      {outcome<AggResp>, R"({"results":[{"o":1,"h":2,"l":0.5,"t":60000}]})",
       R"({"results":[{"o":1.0,"h":2.0,"l":0.5,"c":0.0,"v":0.0,"t":60000}]})"},
      {outcome<AggResp>, R"({"results":[{"t":60000}]})",
       R"({"results":[{"o":0.0,"h":0.0,"l":0.0,"c":0.0,"v":0.0,"t":60000}]})"},
      {outcome<AggResp>, R"({"results":[{"o":1,"h":2,"l":0.5,"c":1.5}]})",
       "error: missing field `t` at line 1 column 41"},
      {outcome<AggResp>, R"({"results":[{"o":1,"h":2,"l":0.5,"c":1.5,"t":60000.0}]})",
       "error: invalid type: floating point `60000.0`, expected i64 at line 1 column 52"},
      {outcome<AggResp>, R"({"results":[{"o":1,"h":2,"l":0.5,"c":1.5,"t":60000,"v":null}]})",
       "error: invalid type: null, expected f64 at line 1 column 59"},
      {outcome<AggResp>, R"({"results":[{"o":1,"o":2}]})", "error: duplicate field `o` at line 1 column 22"},
      // Symbol search: nothing required in a quote.
      {outcome<SearchResp>, "{}", R"({"quotes":[]})"},
      {outcome<SearchResp>, "[]", R"({"quotes":[]})"},
      {outcome<SearchResp>, R"({"quotes":null})", "error: invalid type: null, expected a sequence at line 1 column 14"},
      {outcome<SearchResp>, R"({"quotes":[{},[],{"symbol":"SPY","quoteType":null,"score":1e5}]})",
       R"({"quotes":[{"symbol":"","shortname":null,"longname":null,"quoteType":null},)"
       R"({"symbol":"","shortname":null,"longname":null,"quoteType":null},)"
       R"({"symbol":"SPY","shortname":null,"longname":null,"quoteType":null}]})"},
      {outcome<SearchResp>, R"({"quotes":[["QQQ","Invesco"]]})",
       R"({"quotes":[{"symbol":"QQQ","shortname":"Invesco","longname":null,"quoteType":null}]})"},
      {outcome<SearchResp>, R"({"quotes":[{"symbol":null}]})",
       "error: invalid type: null, expected a string at line 1 column 25"},
      // Kraken chart: figures are texts kept as sent, time whole milliseconds.
      {outcome<CandlesResp>, "{}", R"({"candles":[]})"},
      {outcome<CandlesResp>, R"({"candles":null})", "error: invalid type: null, expected a sequence at line 1 column 15"},
      {outcome<CandlesResp>,
       R"({"candles":[{"time":60000,"open":"1.5","high":"2","low":"1","close":"abc","volume":"10"}],"more_candles":false})",
       R"({"candles":[{"time":60000,"open":"1.5","high":"2","low":"1","close":"abc","volume":"10"}]})"},
      {outcome<CandlesResp>, R"({"candles":[[60000,"1","2","0.5","1.5","10"]]})",
       R"({"candles":[{"time":60000,"open":"1","high":"2","low":"0.5","close":"1.5","volume":"10"}]})"},
      {outcome<CandlesResp>, R"({"candles":[[60000,"1","2","0.5","1.5"]]})",
       "error: invalid length 5, expected struct RawCandle with 6 elements at line 1 column 39"},
      {outcome<CandlesResp>, R"({"candles":[{"time":60000.5,"open":"1"}]})",
       "error: invalid type: floating point `60000.5`, expected i64 at line 1 column 27"},
      {outcome<CandlesResp>, R"({"candles":[{"time":60000,"open":1}]})",
       "error: invalid type: integer `1`, expected a string at line 1 column 34"},
      {outcome<CandlesResp>, R"({"candles":[{"time":60000,"open":"1","high":"2","low":"1","close":"1"}]})",
       "error: missing field `volume` at line 1 column 70"},
      {outcome<CandlesResp>, R"({"candles":[{"time":9223372036854775808}]})",
       "error: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 39"},
  };
  // A missing bars, quotes or candles list reads as empty, but an explicit null is refused. Candle
  // figures stay as the strings sent, even "abc". A time of 2^63 is refused as an invalid value
  // rather than a wrong type, since it still reads as an unsigned integer.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.result) << c.text;
}

}  // namespace
}  // namespace dk
