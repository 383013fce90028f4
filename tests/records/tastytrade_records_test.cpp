/*
 * Checks the JSON text that the tastytrade record writers produce. Each case pairs the string a
 * writer returns with the exact string expected, and the loop compares them. The expected strings
 * fix the format: NaN doubles and std::nullopt become null, whole doubles keep a trailing .0 while
 * integer fields such as time and dte do not, and an empty list becomes []. Key order follows the
 * declared member order, as in bidSize before askSize.
 */
#include <gtest/gtest.h>

#include <limits>

#include "records/tastytrade.hpp"
#include "record_outcome.hpp"

namespace dk {
namespace {

// A quiet NaN feeds the members that the writers must emit as JSON null, in quantity and size
// fields alike.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(TastytradeRecords, Writers) {
  // Each WriteCase holds the produced text and the expected literal. Every writer runs while this
  // array is initialised, before any comparison starts.
  testing::WriteCase cases[] = {
      {json_write_tasty_instrument_list({{"BTC/USD", 0.01}}), R"([{"symbol":"BTC/USD","tick":0.01}])"},
      {json_write_tasty_position_list({{"AAPL", kNaN, 0}}), R"([{"symbol":"AAPL","qty":null,"avg":0.0}])"},
      {json_write_tasty_option_position_list({{"AAPL  250117C00190000", -2, 3.45}}),
       R"([{"symbol":"AAPL  250117C00190000","qty":-2.0,"avg":3.45}])"},
      {json_write_tasty_order_list({{"123456", "/ESZ5", "buy", 1, "Limit", std::nullopt, std::nullopt, std::nullopt},
                                    {"7", "AAPL", "sell", 5, "Stop Limit", 180.5, 181, "99"}}),
       R"([{"id":"123456","symbol":"/ESZ5","side":"buy","qty":1.0,"order_type":"Limit","limit_price":null,)"
       R"("stop_price":null,"complex_id":null},{"id":"7","symbol":"AAPL","side":"sell","qty":5.0,)"
       R"("order_type":"Stop Limit","limit_price":180.5,"stop_price":181.0,"complex_id":"99"}])"},
      {json::to_json(TastyTrade{"/ESZ5:XCME", 6012.25, 1, 1700000000, std::nullopt}),
       R"({"symbol":"/ESZ5:XCME","price":6012.25,"size":1.0,"time":1700000000,"side":null})"},
      {json::to_json(TastyCandle{"BTC/USD:CXTALP", 1700000040, 1, 2, 0.5, 1.5, 0.001}),
       R"({"symbol":"BTC/USD:CXTALP","time":1700000040,"open":1.0,"high":2.0,"low":0.5,"close":1.5,"volume":0.001})"},
      {json::to_json(TastyQuote{"AAPL", 190.05, 190.15, 300, kNaN}),
       R"({"symbol":"AAPL","bid":190.05,"ask":190.15,"bidSize":300.0,"askSize":null})"},
      {json::to_json(OptionFrame{{{".AAPL250117C190", 3.4, 3.6}}, {}, {}, {}}),
       R"({"quotes":[{"symbol":".AAPL250117C190","bid":3.4,"ask":3.6}],"greeks":[],"trades":[],"summaries":[]})"},
      {json::to_json(OptionFrame{{},
                                 {{".X", 0.25, kNaN, 0.01, -0.05, 0.12, 0.003}},
                                 {{".X", 3.5}},
                                 {{".X", 1200}}}),
       R"({"quotes":[],"greeks":[{"symbol":".X","volatility":0.25,"delta":null,"gamma":0.01,"theta":-0.05,)"
       R"("vega":0.12,"rho":0.003}],"trades":[{"symbol":".X","price":3.5}],)"
       R"("summaries":[{"symbol":".X","open_interest":1200.0}]})"},
      {json_write_option_expiration_list(
           {{"2025-01-17", 30, {{190, "AAPL  250117C00190000", "AAPL  250117P00190000", ".AAPL250117C190", ".AAPL250117P190"}}},
            {"2025-02-21", 65, {}}}),
       R"([{"date":"2025-01-17","dte":30,"strikes":[{"strike":190.0,"call":"AAPL  250117C00190000",)"
       R"("put":"AAPL  250117P00190000","callStreamer":".AAPL250117C190","putStreamer":".AAPL250117P190"}]},)"
       R"({"date":"2025-02-21","dte":65,"strikes":[]}])"},
  };
  // EXPECT_EQ is used rather than ASSERT_EQ, so every mismatching case is reported in one run
  // instead of stopping at the first.
  for (const auto& c : cases) EXPECT_EQ(c.written, c.expected);
}

}  // namespace
}  // namespace dk
