// The account of the trading mode, its positions and one stock's quote, through the commands against the fakes.
#include <gtest/gtest.h>

#include "support.hpp"

namespace dk {
namespace {

using test::error;
using test::ok;
using AlpacaAccountTest = test::AlpacaFixture;

TEST_F(AlpacaAccountTest, TheAccountOfEachModeComesFromItsOwnHost) {
  const std::string reply =
      R"({"id":"x","status":"ACTIVE","currency":"USD","equity":"10500.25","cash":"2500.5","buying_power":"5001"})";
  paper.route("GET", "/v2/account", fakes::Reply::json(200, reply));
  live.route("GET", "/v2/account", fakes::Reply::json(200, reply));
  both_pairs(true);
  EXPECT_EQ(call("alpaca_account"),
            ok(R"({"status":"ACTIVE","currency":"USD","equity":10500.25,"cash":2500.5,"buying_power":5001.0,"paper":true})"));
  EXPECT_EQ(paper.targets(), std::vector<std::string>{"GET /v2/account"});
  EXPECT_EQ(call("alpaca_set_mode", R"({"paper":false})"), ok("null"));
  EXPECT_EQ(
      call("alpaca_account"),
      ok(R"({"status":"ACTIVE","currency":"USD","equity":10500.25,"cash":2500.5,"buying_power":5001.0,"paper":false})"));
  EXPECT_EQ(live.targets(), std::vector<std::string>{"GET /v2/account"});
}

TEST_F(AlpacaAccountTest, MissingAndUnreadableAmountsReadAsZero) {
  both_pairs(true);
  paper.route("GET", "/v2/account", fakes::Reply::json(200, R"({"currency":"","equity":"n/a","cash":""})"));
  EXPECT_EQ(call("alpaca_account"),
            ok(R"({"status":"","currency":"USD","equity":0.0,"cash":0.0,"buying_power":0.0,"paper":true})"));
  EXPECT_EQ(test::alpaca_lines(capture).back(), "WARN unparseable number from Alpaca: n/a — using 0");
  paper.route("GET", "/v2/account", fakes::Reply::json(200, R"({"equity":12})"));
  EXPECT_TRUE(call("alpaca_account").text.starts_with("error decoding response body: "));
}

TEST_F(AlpacaAccountTest, PositionsKeepTheRepliesOrderAndOneBadElementFailsThemAll) {
  both_pairs(false);
  live.route("GET", "/v2/positions", fakes::Reply::json(200, R"([
    {"symbol":"TSLA","qty":"-3","side":"short","avg_entry_price":"250.5","current_price":"240","market_value":"-720",
     "unrealized_pl":"31.5","unrealized_plpc":"0.042","exchange":"NASDAQ"},
    {"symbol":"AAPL","qty":"10"}])"));
  EXPECT_EQ(call("alpaca_positions"),
            ok(R"([{"symbol":"TSLA","qty":-3.0,"side":"short","avg_entry":250.5,"current_price":240.0,)"
               R"("market_value":-720.0,"unrealized_pl":31.5,"unrealized_plpc":0.042},)"
               R"({"symbol":"AAPL","qty":10.0,"side":"","avg_entry":0.0,"current_price":0.0,"market_value":0.0,)"
               R"("unrealized_pl":0.0,"unrealized_plpc":0.0}])"));
  live.route("GET", "/v2/positions", fakes::Reply::json(200, "[]"));
  EXPECT_EQ(call("alpaca_positions"), ok("[]"));
  live.route("GET", "/v2/positions", fakes::Reply::json(200, R"([{"symbol":"AAPL"},{"qty":"1"}])"));
  EXPECT_TRUE(call("alpaca_positions").text.starts_with("error decoding response body: "));
}

TEST_F(AlpacaAccountTest, TheQuoteTakesLastFromTheTradeAndTheChangeAgainstThePreviousClose) {
  const struct {
    const char* snapshot;
    const char* expected;  // after "symbol"
  } cases[] = {
      {R"({"latestTrade":{"p":190.5},"latestQuote":{"bp":190.4,"ap":190.6},"dailyBar":{"c":190},"prevDailyBar":{"c":200}})",
       R"("last":190.5,"bid":190.4,"ask":190.6,"change":-10.0,"change_pct":-5.0})"},
      {R"({"latestTrade":{"p":0},"dailyBar":{"c":105},"prevDailyBar":{"c":100}})",
       R"("last":105.0,"bid":0.0,"ask":0.0,"change":5.0,"change_pct":5.0})"},
      {R"({"latestTrade":null,"dailyBar":{"c":105}})", R"("last":105.0,"bid":0.0,"ask":0.0,"change":0.0,"change_pct":0.0})"},
      // Without a day bar the change comes from the trade price, never a fall to 0.
      {R"({"latestTrade":{"p":102},"prevDailyBar":{"c":100}})",
       R"("last":102.0,"bid":0.0,"ask":0.0,"change":2.0,"change_pct":2.0})"},
      {R"({"prevDailyBar":{"c":100}})", R"("last":0.0,"bid":0.0,"ask":0.0,"change":0.0,"change_pct":0.0})"},
      {R"({})", R"("last":0.0,"bid":0.0,"ask":0.0,"change":0.0,"change_pct":0.0})"},
  };
  both_pairs(true);
  for (const auto& c : cases) {
    data.route("GET", "/v2/stocks/AAPL/snapshot", fakes::Reply::json(200, c.snapshot));
    EXPECT_EQ(call("alpaca_quote", R"({"symbol":"AAPL"})"), ok(std::string(R"({"symbol":"AAPL",)") + c.expected))
        << c.snapshot;
  }
  EXPECT_EQ(data.server.requests().back().target, "/v2/stocks/AAPL/snapshot?feed=iex");
  EXPECT_EQ(data.server.requests().back().header("APCA-API-KEY-ID"), test::kPaperKey);
  data.route("GET", "/v2/stocks/AAPL/snapshot", fakes::Reply::json(200, R"({"latestTrade":{"p":"1"}})"));
  EXPECT_TRUE(call("alpaca_quote", R"({"symbol":"AAPL"})").text.starts_with("error decoding response body: "));
}

TEST_F(AlpacaAccountTest, TheQuoteSymbolIsOneEncodedSegmentAndTheResultKeepsTheArgument) {
  both_pairs(false);
  const std::string snapshot = R"({"latestTrade":{"p":1}})";
  data.route("GET", "/v2/stocks/brk.b/snapshot", fakes::Reply::json(200, snapshot));
  data.route("GET", "/v2/stocks/BRK%2FB/snapshot", fakes::Reply::json(200, snapshot));
  data.route("GET", "/v2/stocks/A%20B%3F/snapshot", fakes::Reply::json(200, snapshot));
  EXPECT_EQ(call("alpaca_quote", R"({"symbol":"brk.b"})").text.substr(0, 25), R"({"symbol":"brk.b","last":)");
  EXPECT_EQ(call("alpaca_quote", R"({"symbol":"BRK/B"})").text.substr(0, 25), R"({"symbol":"BRK/B","last":)");
  EXPECT_TRUE(call("alpaca_quote", R"({"symbol":"A B?"})").ok);
  EXPECT_EQ(data.server.requests().at(0).header("APCA-API-KEY-ID"), test::kLiveKey);
  for (const char* bad : {"", ".", ".."}) {
    EXPECT_EQ(call("alpaca_quote", std::string(R"({"symbol":")") + bad + R"("})"), error("invalid symbol")) << bad;
  }
  EXPECT_EQ(data.server.request_count(), 3u);
}

}  // namespace
}  // namespace dk
