/*
 * Checks the broker record writers and readers against exact JSON text. Each WriteCase pairs a
 * writer's output with the string it must equal. These cases show non-finite doubles written as
 * null, whole numbers given a trailing .0, and quotes and backslashes escaped. Each ReadCase runs
 * a reader on input text and compares either the re-serialised record or "error: " plus the
 * message. Errors from outcome<T> carry a line and column. The open_positions and open_orders
 * helpers read an already parsed json::Value, so their errors carry neither.
 */
#include <gtest/gtest.h>

#include <limits>

#include "records/broker.hpp"
#include "records/broker_replies.hpp"
#include "record_outcome.hpp"

namespace dk {
namespace {

using testing::outcome;
using testing::outcome_of_value;

// NaN and infinity both come out as null, as the position and account cases show.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(BrokerRecords, Writers) {
  // Fields in order: id, symbol, side, qty, order type, status, filled qty, limit price and stop
  // price; the empty optionals are written as null.
  BrokerOrder market{"o-1", "PF_XBTUSD", "buy", 2, "mkt", "untouched", 0, std::nullopt, std::nullopt};
  // AlpacaOrder adds a live flag to a BrokerOrder, and the writer puts it as the last key.
  AlpacaOrder alpaca{{"a-1", "AAPL", "sell", 10, "limit", "new", 2.5, 185, std::nullopt}, true};
  // The order-list case compares only the first 8 characters, the list opener up to the id's
  // opening quote. 5e-7 keeps exponent form while 1e3 prints as 1000.0.
  testing::WriteCase cases[] = {
      {json_write_alpaca_position_list({{"AAPL", 10, "long", 185.5, 190, 1900, 45, 0.0243}}),
       R"([{"symbol":"AAPL","qty":10.0,"side":"long","avg_entry":185.5,"current_price":190.0,"market_value":1900.0,)"
       R"("unrealized_pl":45.0,"unrealized_plpc":0.0243}])"},
      {json_write_kraken_order(market),
       R"({"id":"o-1","symbol":"PF_XBTUSD","side":"buy","qty":2.0,"order_type":"mkt","status":"untouched",)"
       R"("filled_qty":0.0,"limit_price":null,"stop_price":null})"},
      {json_write_alpaca_order(alpaca),
       R"({"id":"a-1","symbol":"AAPL","side":"sell","qty":10.0,"order_type":"limit","status":"new",)"
       R"("filled_qty":2.5,"limit_price":185.0,"stop_price":null,"live":true})"},
      {json_write_alpaca_order_list({}), "[]"},
      {json_write_kraken_order_list({market}).substr(0, 8), R"([{"id":")"},
      {json_write_kraken_position_list({{"PF_ETHUSD", -1.5, "short", 3000, -12, kNaN}}),
       R"([{"symbol":"PF_ETHUSD","qty":-1.5,"side":"short","avg_entry":3000.0,"unrealized_pnl":-12.0,)"
       R"("unrealized_funding":null}])"},
      {json_write_alpaca_account({"ACTIVE", "USD", 100000.25, 5e-7, kInf, true}),
       R"({"status":"ACTIVE","currency":"USD","equity":100000.25,"cash":5e-7,"buying_power":null,"paper":true})"},
      {json_write_alpaca_status({true, false, true}),
       R"({"paper_connected":true,"live_connected":false,"paper_mode":true})"},
      {json_write_alpaca_quote({"AAPL", 190.1, 190.05, 190.15, 0, 0}),
       R"({"symbol":"AAPL","last":190.1,"bid":190.05,"ask":190.15,"change":0.0,"change_pct":0.0})"},
      {json_write_kraken_account({"USD", 1e3, 500, 1000, -0.5}),
       R"({"currency":"USD","equity":1000.0,"available_margin":500.0,"balance":1000.0,"pnl":-0.5})"},
      {json_write_kraken_status({true, false}), R"({"connected":true,"demo":false})"},
      {json::to_json(CoinbaseAccount{12.5, {{"BTC", 0.01}, {"ETH", 1}}}),
       R"({"usd":12.5,"holdings":[{"currency":"BTC","qty":0.01},{"currency":"ETH","qty":1.0}]})"},
      {json_write_coinbase_order_list({{"cb-1", "BTC-USD", "buy", 0.5, std::nullopt}, {"cb-2", "ETH-USD", "sell", 1, 0}}),
       R"([{"id":"cb-1","product":"BTC-USD","side":"buy","qty":0.5,"limit_price":null},)"
       R"({"id":"cb-2","product":"ETH-USD","side":"sell","qty":1.0,"limit_price":0.0}])"},
      {json_write_rithmic_creds({"u\"ser", "p\\w", "Rithmic Paper Trading"}),
       R"({"user":"u\"ser","password":"p\\w","system":"Rithmic Paper Trading"})"},
      {json::to_json(KrakenStore{KrakenCreds{"k\"", "s\\"}, true}), R"({"creds":{"key":"k\"","secret":"s\\"},"demo":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.written, c.expected);
}

// Missing keys default to empty strings or null, unknown keys such as id are dropped, and
// duplicate keys and trailing text are errors.
TEST(BrokerRecords, AlpacaReplies) {
  // Columns point at the last character read: in {"equity":1000} column 14 is the final digit. An
  // array can stand for a struct: ["AAPL","10"] fills symbol and qty by position and leaves the
  // rest empty, yet [] fails for RawPosition while reading as all-empty for the account. Null is
  // refused for qty but accepted for limit_price. A snapshot drops unknown keys such as "o" and
  // refuses a string where f64 is expected.
  testing::ReadCase cases[] = {
      {outcome<AlpacaRawAccount>, "{}", R"({"status":"","currency":"","equity":"","cash":"","buying_power":""})"},
      {outcome<AlpacaRawAccount>, "[]", R"({"status":"","currency":"","equity":"","cash":"","buying_power":""})"},
      {outcome<AlpacaRawAccount>, R"({"status":"ACTIVE","equity":"100000.25","id":"x","account_blocked":false})",
       R"({"status":"ACTIVE","currency":"","equity":"100000.25","cash":"","buying_power":""})"},
      {outcome<AlpacaRawAccount>, R"({"equity":1000})",
       "error: invalid type: integer `1000`, expected a string at line 1 column 14"},
      {outcome<AlpacaRawAccount>, R"({"status":"A","status":"B"})", "error: duplicate field `status` at line 1 column 22"},
      {outcome<AlpacaRawAccount>, "null", "error: invalid type: null, expected struct RawAccount at line 1 column 4"},
      {outcome<AlpacaRawAccount>, "{} {}", "error: trailing characters at line 1 column 4"},
      {outcome<std::vector<AlpacaRawPosition>>, "[]", "[]"},
      {outcome<std::vector<AlpacaRawPosition>>, R"([{"symbol":"AAPL"}])",
       R"([{"symbol":"AAPL","qty":"","side":"","avg_entry_price":"","current_price":"","market_value":"",)"
       R"("unrealized_pl":"","unrealized_plpc":""}])"},
      {outcome<std::vector<AlpacaRawPosition>>, R"([{"symbol":"AAPL","qty":"10"},{"Symbol":"MSFT"}])",
       "error: missing field `symbol` at line 1 column 47"},
      {outcome<std::vector<AlpacaRawPosition>>, R"([[]])",
       "error: invalid length 0, expected struct RawPosition with 8 elements at line 1 column 3"},
      {outcome<std::vector<AlpacaRawPosition>>, R"([["AAPL","10"]])",
       R"([{"symbol":"AAPL","qty":"10","side":"","avg_entry_price":"","current_price":"","market_value":"",)"
       R"("unrealized_pl":"","unrealized_plpc":""}])"},
      {outcome<std::vector<AlpacaRawPosition>>, R"({"symbol":"AAPL"})",
       "error: invalid type: map, expected a sequence at line 1 column 0"},
      {outcome<AlpacaRawOrder>, R"({"limit_price":null})",
       R"({"id":"","symbol":"","side":"","qty":"","type":"","status":"","filled_qty":"","limit_price":null,)"
       R"("stop_price":null})"},
      {outcome<AlpacaRawOrder>, R"({"qty":null})", "error: invalid type: null, expected a string at line 1 column 11"},
      {outcome<AlpacaRawOrder>, R"({"id":"a","qty":"1.5","type":"limit","limit_price":"185.10","legs":null})",
       R"({"id":"a","symbol":"","side":"","qty":"1.5","type":"limit","status":"","filled_qty":"",)"
       R"("limit_price":"185.10","stop_price":null})"},
      {outcome<AlpacaRawOrder>, R"(["a","b","c","d","e","f","g",null,null,null])",
       "error: trailing characters at line 1 column 40"},
      {outcome<std::vector<AlpacaRawOrder>>, R"([{},{"qty":null}])",
       "error: invalid type: null, expected a string at line 1 column 15"},
      {outcome<RawSnapshot>, "{}", R"({"latestTrade":null,"latestQuote":null,"dailyBar":null,"prevDailyBar":null})"},
      {outcome<RawSnapshot>, R"({"latestTrade":null,"dailyBar":{"c":190,"o":1}})",
       R"({"latestTrade":null,"latestQuote":null,"dailyBar":{"c":190.0},"prevDailyBar":null})"},
      {outcome<RawSnapshot>, R"({"latestTrade":{},"latestQuote":[1,2],"prevDailyBar":[]})",
       R"({"latestTrade":{"p":0.0},"latestQuote":{"bp":1.0,"ap":2.0},"dailyBar":null,"prevDailyBar":{"c":0.0}})"},
      {outcome<RawSnapshot>, R"({"latestQuote":{"bp":"1.5"}})",
       "error: invalid type: string \"1.5\", expected f64 at line 1 column 26"},
      {outcome<RawSnapshot>, R"({"latestQuote":"x"})",
       "error: invalid type: string \"x\", expected struct RawQuoteData at line 1 column 18"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.result) << c.text;
}

// Turns a reader's result into the same "record or error: message" string that outcome gives.
std::string open_positions(std::string_view text) {
  auto r = json_read_open_positions(json::Value::parse(text).value());
  return r ? json::to_json(*r) : "error: " + r.error();
}
std::string open_orders(std::string_view text) {
  auto r = json_read_open_orders(json::Value::parse(text).value());
  return r ? json::to_json(*r) : "error: " + r.error();
}

// A missing openPositions key reads as an empty list, but null is an error. Keys are case
// sensitive, so UnrealizedFunding is ignored and the field stays 0.0. A short array fills leading
// fields by position, ten elements are too many, and a duplicate order_id keeps the last value,
// "y".
TEST(BrokerRecords, KrakenFuturesLists) {
  testing::ReadCase cases[] = {
      {open_positions, R"({"result":"success"})", "[]"},
      {open_positions, R"({"openPositions":null})", "error: invalid type: null, expected a sequence"},
      {open_positions, R"({"openPositions":[{}]})",
       R"([{"symbol":"","side":"","size":0.0,"price":0.0,"unrealizedPnl":0.0,"unrealizedFunding":0.0}])"},
      {open_positions,
       R"({"openPositions":[{"symbol":"PF_XBTUSD","side":"short","size":2,"price":65000,"unrealizedPnl":-12,)"
       R"("UnrealizedFunding":5,"fillTime":"2024-01-01T00:00:00Z"}]})",
       R"([{"symbol":"PF_XBTUSD","side":"short","size":2.0,"price":65000.0,"unrealizedPnl":-12.0,)"
       R"("unrealizedFunding":0.0}])"},
      {open_positions, R"({"openPositions":[{"size":"2"}]})", "error: invalid type: string \"2\", expected f64"},
      {open_positions, R"({"openPositions":[{},"PF_XBTUSD"]})",
       "error: invalid type: string \"PF_XBTUSD\", expected struct RawPosition"},
      {open_positions, R"({"openPositions":[["PF_XBTUSD","long",1]]})",
       R"([{"symbol":"PF_XBTUSD","side":"long","size":1.0,"price":0.0,"unrealizedPnl":0.0,"unrealizedFunding":0.0}])"},
      {open_orders, R"({"openOrders":[{"limitPrice":null,"receivedTime":"x"}]})",
       R"([{"order_id":"","symbol":"","side":"","orderType":"","status":"","unfilledSize":0.0,"filledSize":0.0,)"
       R"("limitPrice":null,"stopPrice":null}])"},
      {open_orders, R"({"openOrders":[{"filledSize":null}]})", "error: invalid type: null, expected f64"},
      {open_orders, R"({"openOrders":[["o-1","PF_XBTUSD","buy"]]})",
       R"([{"order_id":"o-1","symbol":"PF_XBTUSD","side":"buy","orderType":"","status":"","unfilledSize":0.0,)"
       R"("filledSize":0.0,"limitPrice":null,"stopPrice":null}])"},
      {open_orders, R"({"openOrders":[["a","b","c","d","e",1,2,3,4,5]]})",
       "error: invalid length 10, expected fewer elements in array"},
      {open_orders, R"({"openOrders":[{"limitPrice":65000,"stopPrice":-1.5,"order_id":"x","order_id":"y"}]})",
       R"([{"order_id":"y","symbol":"","side":"","orderType":"","status":"","unfilledSize":0.0,"filledSize":0.0,)"
       R"("limitPrice":65000.0,"stopPrice":-1.5}])"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.result) << c.text;

  // Only the exact key name maps to its enum value; a different case, an extra letter or empty
  // text gives nullopt.
  EXPECT_EQ(kraken_position_key("unrealizedFunding"), KrakenPositionKey::unrealizedFunding);
  EXPECT_EQ(kraken_position_key("symbol"), KrakenPositionKey::symbol);
  EXPECT_EQ(kraken_position_key("UnrealizedFunding"), std::nullopt);
  EXPECT_EQ(kraken_position_key("sizes"), std::nullopt);
  EXPECT_EQ(kraken_position_key(""), std::nullopt);
}

}  // namespace
}  // namespace dk
