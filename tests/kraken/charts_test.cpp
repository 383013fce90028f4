// Kraken's public history against the fakes: the chart window and candle conversion, the symbol as one path
// segment, the spot pair rule, and the spot daily rows (errors, today's bar left out, malformed rows skipped).
#include "kraken/charts.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "runtime/runtime.hpp"
#include "support.hpp"

namespace dk {
namespace {

// Drives the Kraken chart and spot daily fetches through blocking helpers. chart() runs the
// futures chart fetch on the fixture's context, daily() runs the spot daily fetch, and
// spot_reply() sets the reply of the spot OHLC path. Each helper waits on the coroutine with
// block_on, so a test reads a Result directly. The futures and spot fakes record every request,
// and the tests use them to check the query built from the fake now and to confirm that refused
// symbols send nothing.
struct KrakenCharts : test::KrakenFixture {
  Result<std::vector<Candle>> chart(const std::string& symbol, int days) {
    return block_on(kraken_fetch_chart_candles(ctx, symbol, days));
  }
  Result<std::vector<Candle>> daily(const std::string& pair) { return block_on(kraken_spot_daily_bars(ctx, pair)); }
  void spot_reply(fakes::Reply reply) { spot.on("GET", "/0/public/OHLC", std::move(reply)); }
};

// The fake now in whole seconds, used as the chart query's "to" bound.
constexpr std::int64_t kTo = test::kNowMs / 1000;
// The start of the current Unix day in seconds: integer division drops the part of the day gone
// by, e.g. 100000000 ms → 1 → 86400.
constexpr std::int64_t kToday = test::kNowMs / 86'400'000 * 86'400;

TEST_F(KrakenCharts, WindowByDays) {
  live.server.on("GET", "/api/charts/v1/trade/PF_XBTUSD/1m", fakes::Reply::json(200, R"({"candles":[]})"));
  const std::vector<std::pair<int, std::int64_t>> cases = {
      {-1, 114000}, {2, 114000}, {30, 114000}, {0, 86400}, {1, 86400}};
  for (const auto& [days, seconds] : cases) {
    ASSERT_TRUE(chart("PF_XBTUSD", days));
    EXPECT_EQ(live.server.requests().back().target,
              fmt::format("/api/charts/v1/trade/PF_XBTUSD/1m?from={}&to={}", kTo - seconds, kTo))
        << days;
  }
  // Both a missing count and a very large one give the 1900-minute window.
  EXPECT_EQ(kraken_chart_window_minutes(std::nullopt), 1900);
  EXPECT_EQ(kraken_chart_window_minutes(4'000'000'000u), 1900);
  // No credentials, no signature headers.
  EXPECT_FALSE(live.server.requests().back().header("APIKey"));
}

TEST_F(KrakenCharts, CandlesAreConvertedInReplyOrder) {
  // Fields come as strings. A non-number reads 0 ("x"), an exponent is read (1e2 → 100), a leading
  // plus is accepted, and milliseconds are truncated (1700000060999 → 1700000060). The rows keep
  // reply order, and more_candles is not followed.
  live.server.on("GET", "/api/charts/v1/trade/PF_XBTUSD/1m", fakes::Reply::json(200, R"({"candles":[
                   {"time":1700000060999,"open":"12.5","high":"x","low":"1e2","close":"13","volume":"+4"},
                   {"time":1700000000000,"open":"1","high":"2","low":"0.5","close":"1.5","volume":"0"}],
                   "more_candles":true})"));
  Result<std::vector<Candle>> candles = chart("PF_XBTUSD", 1);
  ASSERT_TRUE(candles) << candles.error();
  EXPECT_EQ(json::to_json(*candles),
            R"([{"time":1700000060,"open":12.5,"high":0.0,"low":100.0,"close":13.0,"volume":4.0},)"
            R"({"time":1700000000,"open":1.0,"high":2.0,"low":0.5,"close":1.5,"volume":0.0}])");
}

TEST_F(KrakenCharts, ChartFailures) {
  live.server.on("GET", "/api/charts/v1/trade/PF_GONE/1m", fakes::Reply::text(404, "not here"));
  // A candle whose time is a string fails the whole decode rather than being skipped.
  live.server.on("GET", "/api/charts/v1/trade/PF_BAD/1m", fakes::Reply::json(200, R"({"candles":[{"time":"1"}]})"));
  Result<std::vector<Candle>> gone = chart("PF_GONE", 1);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Kraken charts returned 404 Not Found");
  Result<std::vector<Candle>> bad = chart("PF_BAD", 1);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("error decoding response body: ")) << bad.error();
}

TEST_F(KrakenCharts, TheSymbolIsOnePathSegment) {
  // Space, '/' and '?' are encoded, so the ".." inside the symbol stays within one segment.
  live.server.on("GET", "/api/charts/v1/trade/PF%20XBT%2F..%3FUSD/1m", fakes::Reply::json(200, R"({"candles":[]})"));
  EXPECT_TRUE(chart("PF XBT/..?USD", 1));
  for (const char* bad : {"", ".", ".."}) {
    Result<std::vector<Candle>> refused = chart(bad, 1);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("not a Kraken futures symbol")) << refused.error();
  }
  // Only the encoded symbol reached the server; the three refused symbols failed without a
  // request.
  EXPECT_EQ(live.server.request_count(), 1u);
}

TEST(KrakenOhlcPair, Forms) {
  // tt: symbols map a BTC base to XBT, default a missing quote to USD and ignore a third part.
  // kraken: symbols give a pair only for PF_ with a USD quote and a base left over. A symbol
  // without either prefix gives none.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"tt:BTC/USD", "XBTUSD"},
      {"tt:ETH", "ETHUSD"},
      {"tt:ETH/BTC", "ETHBTC"},
      {"tt:/USD", std::nullopt},
      {"tt:", std::nullopt},
      {"tt:SOL/EUR/X", "SOLEUR"},
      {"kraken:PF_XBTUSD", "XBTUSD"},
      {"kraken:PF_USD", std::nullopt},
      {"kraken:PI_XBTUSD", std::nullopt},
      {"kraken:PF_BTCUSD", "BTCUSD"},
      {"kraken:PF_XBTEUR", std::nullopt},
      {"BTC/USD", std::nullopt},
  };
  for (const auto& [symbol, pair] : cases) EXPECT_EQ(kraken_ohlc_pair(symbol), pair) << symbol;
}

TEST_F(KrakenCharts, SpotDailyRows) {
  const std::string rows =
      fmt::format(R"({{"error":[],"result":{{"last":{0},"XXBTZUSD":[)"
                  R"([{1},"1","2","0.5","1.5","x","10.5",7],)"  // yesterday: kept
                  R"([{1},"1","2","0.5","0.0","x","1"],)"       // close 0: skipped
                  R"([{1}.0,"1","2","0.5","3","x","1"],)"       // time with a fraction: skipped
                  R"([{1},"1","2","0.5","-3","x","1"],)"        // negative close: skipped
                  R"([{1},"1","2"],)"                           // too short: skipped
                  R"([{1},1,"nan?","0.5","2.5","x"],)"  // six elements: volume 0; numbers as JSON numbers read 0
                  R"([18446744073709551615,"1","2","0.5","3","x","1"],)"  // out of range: skipped
                  R"([{0},"1","2","0.5","4","x","1"]],)"                  // today, still forming: skipped
                  R"("AAAA":"not rows"}}}})",
                  kToday, kToday - 86400);
  spot_reply(fakes::Reply::json(200, rows));
  log::Capture capture;
  // The pair is sent as given, percent-encoded, with interval 1440.
  Result<std::vector<Candle>> bars = daily("XBT USD");
  ASSERT_TRUE(bars) << bars.error();
  EXPECT_EQ(json::to_json(*bars),
            fmt::format(R"([{{"time":{0},"open":1.0,"high":2.0,"low":0.5,"close":1.5,"volume":10.5}},)"
                        R"({{"time":{0},"open":0.0,"high":0.0,"low":0.5,"close":2.5,"volume":0.0}}])",
                        kToday - 86400));
  EXPECT_EQ(spot.requests().back().target, "/0/public/OHLC?pair=XBT%20USD&interval=1440");
  EXPECT_NE(capture.text().find("[kraken][INFO] daily OHLC XBT USD: 2 bars"), std::string::npos) << capture.text();
}

TEST_F(KrakenCharts, SpotReplyErrors) {
  struct Case {
    fakes::Reply reply;
    std::string error;  // empty: an empty list
  };
  // The error list's text is reported for [5, "EGeneral:Busy"] but not for ["", "EGeneral:Busy"]
  // or a plain string. A missing or non-object result, and a result with no row list, each give
  // their own message.
  const std::vector<Case> cases = {
      {fakes::Reply::json(200,
                          R"({"error":["EQuery:Unknown asset pair"],"result":{"X":[[1,"1","1","1","1","1","1"]]}})"),
       "Kraken OHLC: EQuery:Unknown asset pair"},
      {fakes::Reply::json(200, R"({"error":[5,"EGeneral:Busy"],"result":{}})"), "Kraken OHLC: EGeneral:Busy"},
      {fakes::Reply::json(200, R"({"error":["","EGeneral:Busy"],"result":{"last":1}})"), "Kraken OHLC: no candles"},
      {fakes::Reply::json(200, R"({"error":"EGeneral:Busy","result":{}})"), "Kraken OHLC: no candles"},
      {fakes::Reply::json(200, R"({"error":[]})"), "Kraken OHLC: no result"},
      {fakes::Reply::json(200, R"({"result":[]})"), "Kraken OHLC: no result"},
      {fakes::Reply::json(200, R"({"result":{"last":1700000000}})"), "Kraken OHLC: no candles"},
      {fakes::Reply::json(200, R"({"result":{"B":[],"A":[[1,"1","1","1","1"]]}})"), ""},
      {fakes::Reply::text(503, "busy"), "Kraken OHLC returned 503 Service Unavailable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    spot_reply(c.reply);
    Result<std::vector<Candle>> bars = daily("XBTUSD");
    if (c.error.empty()) {
      ASSERT_TRUE(bars) << bars.error();
      EXPECT_EQ(bars->size(), 1u);  // "A" sorts first
    } else {
      ASSERT_FALSE(bars);
      EXPECT_EQ(bars.error(), c.error);
    }
  }
  // A non-JSON body with status 200 fails at decoding, not at the status check.
  spot_reply(fakes::Reply::text(200, "<html>"));
  Result<std::vector<Candle>> html = daily("XBTUSD");
  ASSERT_FALSE(html);
  EXPECT_TRUE(html.error().starts_with("error decoding response body: ")) << html.error();
}

}  // namespace
}  // namespace dk
