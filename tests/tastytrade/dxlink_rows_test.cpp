// The dxlink message texts, the COMPACT row cutting and the row readers of the quote streamer, the options
// stream and the history, as tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "records/codec.hpp"
#include "tastytrade/candle_history.hpp"
#include "tastytrade/dxlink_messages.hpp"
#include "tastytrade/dxlink_rows.hpp"
#include "tastytrade/option_rows.hpp"
#include "tastytrade/options_stream.hpp"
#include "tastytrade/stream_rows.hpp"

namespace dk {
namespace {

// value() requires valid JSON, so only well-formed literals belong here.
json::Value parse(const std::string& text) { return json::Value::parse(text).value(); }
// Literals only: the feed points into the text.
DxFeed feed(std::string_view text) { return dxlink_read_incoming(text).value().feed; }

// Keys come out in alphabetical order and quotes inside the token are escaped. The aggregation
// period keeps its JSON type (60 versus 0.5), fromTime is written only when given, and reset is
// always true, even with an empty add list.
TEST(DxlinkMessages, ExactBytes) {
  EXPECT_EQ(dxlink_setup_text(),
            R"({"acceptKeepaliveTimeout":60,"channel":0,"keepaliveTimeout":60,"type":"SETUP","version":"0.1-DXF-JS/0.3.0"})");
  EXPECT_EQ(dxlink_auth_text("t\"k"), R"({"channel":0,"token":"t\"k","type":"AUTH"})");
  EXPECT_EQ(dxlink_channel_request_text(3),
            R"({"channel":3,"parameters":{"contract":"AUTO"},"service":"FEED","type":"CHANNEL_REQUEST"})");
  EXPECT_EQ(dxlink_keepalive_text(), R"({"channel":0,"type":"KEEPALIVE"})");
  EXPECT_EQ(dxlink_feed_setup_text(5, json::Value(60), {{"Candle", {"eventSymbol", "time"}}}),
            R"({"acceptAggregationPeriod":60,"acceptDataFormat":"COMPACT","acceptEventFields":{"Candle":["eventSymbol","time"]},"channel":5,"type":"FEED_SETUP"})");
  EXPECT_EQ(dxlink_feed_setup_text(7, json::Value(0.5), {{"Trade", {"price"}}, {"Greeks", {"delta"}}}),
            R"({"acceptAggregationPeriod":0.5,"acceptDataFormat":"COMPACT","acceptEventFields":{"Greeks":["delta"],"Trade":["price"]},"channel":7,"type":"FEED_SETUP"})");
  EXPECT_EQ(dxlink_subscription_text(3, {dxlink_entry("ES", "Trade"), dxlink_entry("ES{=m}", "Candle", 1700000000000)}),
            R"({"add":[{"symbol":"ES","type":"Trade"},{"fromTime":1700000000000,"symbol":"ES{=m}","type":"Candle"}],"channel":3,"reset":true,"type":"FEED_SUBSCRIPTION"})");
  EXPECT_EQ(dxlink_subscription_text(7, {}), R"({"add":[],"channel":7,"reset":true,"type":"FEED_SUBSCRIPTION"})");
}

// A FEED_CONFIG replaces a type's field list with its string entries, so the 1 is dropped. A
// non-array value like "x" leaves Quote unchanged, and a config without eventFields changes
// nothing.
TEST(DxlinkRows, LayoutsAndCutting) {
  DxLayouts layouts{{"Trade", {"eventSymbol", "time", "price", "size", "tickDirection"}}, {"Quote", {"eventSymbol"}}};
  dxlink_update_layouts(layouts, parse(R"({"type":"FEED_CONFIG","eventFields":{"Trade":["eventSymbol",1,"price"],"Quote":"x"}})"));
  EXPECT_EQ(layouts["Trade"], (std::vector<std::string>{"eventSymbol", "price"}));
  EXPECT_EQ(layouts["Quote"], (std::vector<std::string>{"eventSymbol"}));
  dxlink_update_layouts(layouts, parse(R"({"type":"FEED_CONFIG"})"));
  EXPECT_EQ(layouts.size(), 2u);

  DxLayouts five{{"Trade", {"a", "b", "c", "d", "e"}}, {"Quote", {"a", "b"}}, {"Empty", {}}};
  // 11 values, 5 fields: 2 rows; every (type, values) pair is decoded, unknown types and empty layouts skipped.
  const DxFeed many = feed(R"({"data":["Trade",[1,2,3,4,5,6,7,8,9,10,11],"Quote",[1,2,3],"Nope",[1],"Empty",[1],5,[1]],"type":"FEED_DATA"})");
  auto batches = dxlink_batches(five, many);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].type, "Trade");
  EXPECT_EQ(batches[0].rows(), 2u);
  EXPECT_EQ(batches[1].type, "Quote");
  EXPECT_EQ(batches[1].rows(), 1u);
  // A data value that is not a type/array sequence yields no batches. With a duplicate data key
  // the later value, 5, is the one read.
  for (const char* bad : {R"({"data":"x"})", R"({"data":["Trade"]})", R"({"data":["Trade",{}]})", R"({})",
                          R"({"data":["Trade",[1,2,3,4,5]],"data":5})"}) {
    EXPECT_TRUE(dxlink_batches(five, feed(bad)).empty()) << bad;
  }
  // Empty text, non-objects, broken JSON and trailing text after an object all fail to read.
  for (const char* not_object : {"", "  ", "[1]", "not json", R"({"data":[}")", R"({"type":"FEED_DATA"} x)"}) {
    EXPECT_FALSE(dxlink_read_incoming(not_object)) << not_object;
  }
  // With a duplicate key the later type wins. A non-string type reads as empty.
  EXPECT_EQ(dxlink_read_incoming(R"({"type":"FEED_DATA","type":"ERROR"})")->type, "ERROR");
  EXPECT_EQ(dxlink_read_incoming(R"({"type":5})")->type, "");
  // The first match is returned for a repeated field, and matching is case-sensitive.
  EXPECT_EQ(dxlink_field_index({"a", "b", "a"}, "a"), 0u);
  EXPECT_FALSE(dxlink_field_index({"a"}, "A"));
}

TEST(DxlinkRows, ValueRules) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  // positive_or falls back for zero, negative and non-finite input, and non_negative_or_zero maps
  // negative and non-finite values to 0. ms_to_seconds truncates toward zero, so -1500 gives -1.
  // NaN gives 0, and values beyond the 64-bit range clamp to its ends.
  EXPECT_EQ(positive_or(2, 5), 2);
  for (double x : {0.0, -1.0, nan, inf}) EXPECT_EQ(positive_or(x, 5), 5) << x;
  EXPECT_EQ(non_negative_or_zero(3), 3);
  for (double x : {-1.0, nan, inf, -inf}) EXPECT_EQ(non_negative_or_zero(x), 0) << x;
  EXPECT_EQ(ms_to_seconds(1'700'000'059'999.0), 1'700'000'059);
  EXPECT_EQ(ms_to_seconds(-1500), -1);
  EXPECT_EQ(ms_to_seconds(nan), 0);
  EXPECT_EQ(ms_to_seconds(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(ms_to_seconds(-1e300), std::numeric_limits<std::int64_t>::min());
}

// Expects exactly one batch; at(0) throws when there is none.
DxBatch batch_of(const DxFeed& message, const DxLayouts& layouts) {
  auto batches = dxlink_batches(layouts, message);
  EXPECT_EQ(batches.size(), 1u);
  return batches.at(0);
}

TEST(StreamRows, Trades) {
  const DxLayouts layouts{{"Trade", {"eventSymbol", "time", "price", "size", "tickDirection"}}};
  // "AAPL" is reached from two application symbols: each gets the event.
  const DxSymbolMap symbols{{"AAPL", {"stock:AAPL", "AAPL"}}, {"/ESZ6:XCME", {"ES"}}};
  const DxFeed m = feed(R"({"data":["Trade",[
      "/ESZ6:XCME",1700000000123,"5000.25",-5,"ZERO_DOWN",
      "/ESZ6:XCME",0,10,2,"UP",
      "/ESZ6:XCME","NaN",11,"NaN","SIDEWAYS",
      "/ESZ6:XCME",1,0,1,"UP",
      "/ESZ6:XCME",1,"Infinity",1,"UP",
      "/ESZ6:XCME",1,"NaN",1,"UP",
      "GONE",1,10,1,"UP",
      null,1,10,1,"UP",
      "AAPL",2000,190.5,3,"DOWN"]]})");
  // 42 is the time used when a row's time is zero or NaN. Expected: negative and NaN sizes become
  // 0, and ms times become seconds. ZERO_DOWN and DOWN read as sell, UP as buy, SIDEWAYS as null.
  // Prices of zero, Infinity or NaN drop the row, as do unmapped and null symbols. AAPL yields one
  // row per application symbol.
  const auto rows = tasty_trade_rows(batch_of(m, layouts), symbols, 42);
  std::vector<std::string> got;
  for (const auto& t : rows) got.push_back(json::to_json(t));
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"({"symbol":"ES","price":5000.25,"size":0.0,"time":1700000000,"side":"sell"})",
                     R"({"symbol":"ES","price":10.0,"size":2.0,"time":42,"side":"buy"})",
                     R"({"symbol":"ES","price":11.0,"size":0.0,"time":42,"side":null})",
                     R"({"symbol":"stock:AAPL","price":190.5,"size":3.0,"time":2,"side":"sell"})",
                     R"({"symbol":"AAPL","price":190.5,"size":3.0,"time":2,"side":"sell"})",
                 }));
}

TEST(StreamRows, Quotes) {
  const DxLayouts layouts{{"Quote", {"eventSymbol", "bidPrice", "askPrice", "bidSize", "askSize"}}};
  const DxSymbolMap symbols{{"ES", {"ES"}}};
  const DxFeed m = feed(R"({"data":["Quote",[
      "ES",0,0,1,1,
      "ES",0,101.5,"NaN",-2,
      "ES","NaN",3,"Infinity",4,
      "ES","Infinity","NaN",1,1,
      "X",1,1,1,1]]})");
  std::vector<std::string> got;
  // A row with both prices zero, or with no finite positive price, is dropped, and so is an
  // unmapped symbol. A zero or NaN bid reads as 0. NaN and negative sizes read as 0, but an
  // infinite size reads as null.
  for (const auto& q : tasty_quote_rows(batch_of(m, layouts), symbols)) got.push_back(json::to_json(q));
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"({"symbol":"ES","bid":0.0,"ask":101.5,"bidSize":0.0,"askSize":0.0})",
                     R"({"symbol":"ES","bid":0.0,"ask":3.0,"bidSize":null,"askSize":4.0})",
                 }));
}

TEST(StreamRows, Candles) {
  const DxLayouts layouts{{"Candle", {"eventSymbol", "time", "open", "high", "low", "close", "volume"}}};
  const DxSymbolMap one{{"ES{=m}", {"ES"}}};
  const DxFeed m = feed(R"({"data":["Candle",[
      "ES{=m}",60000,0,0,0,10,-1,
      "ES{=m}",120000,12,11,9,10,"NaN",
      "ES{=m}",180000,12,11,13,10,5,
      null,240000,1,1,1,1,1,
      "ES{=m}",0,1,1,1,1,1,
      "ES{=m}",300000,1,1,1,0,1,
      "ES{=m}",300000,1,1,1,"NaN",1,
      "ES{=m}","Infinity",1,1,1,1,1,
      "ES{=m}",300000,1,1,1,"Infinity",1,
      "OTHER{=m}",300000,1,1,1,1,1]]})");
  std::vector<std::string> got;
  // Zero open, high or low take the close. High is raised to the larger of open and close, and low
  // is lowered to the smaller, so 13 becomes 10. A negative or NaN volume reads as 0. A null
  // symbol takes the only chart. A zero or infinite time and a zero, NaN or infinite close each
  // drop the row.
  for (const auto& c : tasty_candle_rows(batch_of(m, layouts), one)) got.push_back(json::to_json(c));
  EXPECT_EQ(got, (std::vector<std::string>{
                     R"({"symbol":"ES","time":60,"open":10.0,"high":10.0,"low":10.0,"close":10.0,"volume":0.0})",
                     R"({"symbol":"ES","time":120,"open":12.0,"high":12.0,"low":9.0,"close":10.0,"volume":0.0})",
                     R"({"symbol":"ES","time":180,"open":12.0,"high":12.0,"low":10.0,"close":10.0,"volume":5.0})",
                     R"({"symbol":"ES","time":240,"open":1.0,"high":1.0,"low":1.0,"close":1.0,"volume":1.0})",
                 }));
  // A null eventSymbol with two charts is dropped; with no chart nothing is read.
  const DxSymbolMap two{{"ES{=m}", {"ES"}}, {"NQ{=m}", {"NQ"}}};
  EXPECT_EQ(tasty_candle_rows(batch_of(feed(R"({"data":["Candle",[null,60000,1,1,1,1,1]]})"), layouts), two).size(), 0u);
  // With an empty symbol map no candle is read.
  EXPECT_EQ(tasty_candle_rows(batch_of(m, layouts), {}).size(), 0u);
}

TEST(OptionRows, FrameFilters) {
  const DxLayouts layouts{{"Quote", {"eventSymbol", "bidPrice", "askPrice"}},
                          {"Greeks", {"eventSymbol", "volatility", "delta", "gamma", "theta", "vega", "rho"}},
                          {"Trade", {"eventSymbol", "price"}},
                          {"Summary", {"eventSymbol", "openInterest"}}};
  const DxFeed m = feed(R"({"data":[
      "Quote",[".A","NaN",1.5, ".B",0,"NaN", 7,1,1, ".C",1,2, "extra"],
      "Greeks",[".A","NaN","NaN",1,1,1,1, ".B","NaN",0.4,"Infinity",1,2,3],
      "Trade",["SPY",0, "SPY",-1, "SPY","NaN", "SPY",500.5],
      "Summary",[".A",0, ".B","NaN"]]})");
  OptionFrame frame;
  // Expected: quotes need a string symbol and a finite positive ask, with a NaN bid read as 0.
  // Greeks need a finite delta, and other non-finite values read as 0. Trades need a positive
  // finite price. Summaries keep an open interest of 0 but drop NaN. The leftover "extra" value is
  // ignored.
  for (const auto& b : dxlink_batches(layouts, m)) tasty_option_rows(b, frame);
  EXPECT_EQ(json::to_json(frame),
            R"({"quotes":[{"symbol":".A","bid":0.0,"ask":1.5},{"symbol":".C","bid":1.0,"ask":2.0}],)"
            R"("greeks":[{"symbol":".B","volatility":0.0,"delta":0.4,"gamma":0.0,"theta":1.0,"vega":2.0,"rho":3.0}],)"
            R"("trades":[{"symbol":"SPY","price":500.5}],"summaries":[{"symbol":".A","open_interest":0.0}]})");
  OptionFrame empty;
  // A zero-price trade adds nothing, so the frame stays empty.
  tasty_option_rows(batch_of(feed(R"({"data":["Trade",["SPY",0]]})"), layouts), empty);
  EXPECT_TRUE(option_frame_empty(empty));
  // Without eventSymbol in the layout nothing is taken.
  const DxLayouts no_symbol{{"Trade", {"price"}}};
  tasty_option_rows(batch_of(feed(R"({"data":["Trade",[5]]})"), no_symbol), empty);
  EXPECT_TRUE(option_frame_empty(empty));
}

// A symbol starting with "." (even "." alone) gets Quote, Greeks and Summary entries. Any other
// symbol, the empty one included, gets Quote and Trade.
TEST(OptionRows, SubscriptionEntries) {
  EXPECT_EQ(json::Value(tasty_options_entries({".SPY1C", "SPY", ".", ""})).dump(),
            R"([{"symbol":".SPY1C","type":"Quote"},{"symbol":".SPY1C","type":"Greeks"},{"symbol":".SPY1C","type":"Summary"},)"
            R"({"symbol":"SPY","type":"Quote"},{"symbol":"SPY","type":"Trade"},)"
            R"({"symbol":".","type":"Quote"},{"symbol":".","type":"Greeks"},{"symbol":".","type":"Summary"},)"
            R"({"symbol":"","type":"Quote"},{"symbol":"","type":"Trade"}])");
}

TEST(CandleHistory, FromTimeNeverOverflows) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    std::int64_t now, hours, want;
  } cases[] = {
      {1'700'000'000, 24, (1'700'000'000 - 86'400) * 1000LL},
      {1'700'000'000, 0, 1'700'000'000'000},
      {1'700'000'000, -1, 1'700'003'600'000},
      {1'700'000'000, kMax, kMin},
      {1'700'000'000, kMin, kMax},
      {1'700'000'000, 2'562'047'788'015, -9'223'370'336'854'000'000},
      {1'700'000'000, 2'600'000'000'000, kMin},
  };
  // The expected value is now*1000 - hours*3,600,000, clamped to the 64-bit range. For
  // 2,562,047,788,015 hours the product is 9,223,372,036,854,000,000, just under the maximum,
  // giving the exact value shown. For 2.6e12 hours it overflows and clamps to the minimum.
  // Negative hours move the time forward.
  for (const Case& c : cases) EXPECT_EQ(tasty_history_from_time(c.now, c.hours), c.want) << c.hours;
}

}  // namespace
}  // namespace dk
