// The newest bar through the latest_bar command: each route (Kraken, Alpaca, Polygon, Rithmic, Databento), the
// caches' ages at their edges, the emptying at 101 entries, the path segment rule, and a stalled reply.
#include <gtest/gtest.h>

#include <atomic>

#include "marketdata/broker_links.hpp"
#include "marketdata/latest_bar.hpp"
#include "support.hpp"

namespace dk {
namespace {

using fakes::dbn_ohlcv;
using fakes::FakeDatabento;
using test::Answer;
using test::error;
using test::ok;
using namespace std::chrono_literals;

// A Polygon aggregates reply with one result whose "t" is in milliseconds; kPolygonBar expects
// time 1709303400, so 1709303400999 ms is divided by 1000 and the trailing 999 ms is dropped.
constexpr const char* kPolygonBody =
    R"({"results":[{"o":1.1,"h":1.2,"l":1.0,"c":1.15,"v":10,"t":1709303400999}],"status":"OK"})";
// The reply the command is expected to give for kPolygonBody: whole-number prices and volume come
// back written as doubles, for example "volume":10.0.
constexpr const char* kPolygonBar = R"({"time":1709303400,"open":1.1,"high":1.2,"low":1.0,"close":1.15,"volume":10.0})";

// Points both the Polygon and the Alpaca data base URLs at one TLS fake server, sets a Polygon
// key, and registers the EURUSD aggregates route whose dates are fixed in the path.
struct LatestBarTest : test::MarketFixture {
  LatestBarTest() {
    options.polygon_base = vendors.base_url();
    options.alpaca_data_base = vendors.base_url();
    set_marketdata_options(ctx, options);
    env.set("POLYGON_API_KEY", "poly-key");
    vendors.on("GET", "/v2/aggs/ticker/C:EURUSD/range/1/minute/2026-12-13/2026-12-17", fakes::Reply::json(200, kPolygonBody));
  }
  // Runs latest_bar through the command interface with only a symbol in the body.
  Answer latest(const std::string& symbol) { return call("latest_bar", "{\"symbol\":\"" + symbol + "\"}"); }
  // Counts every recorded request under /v2/aggs/, whether it succeeded or not, so tests can tell
  // a cache hit from a fresh Polygon request.
  std::size_t polygon_calls() const {
    std::size_t n = 0;
    for (const auto& r : vendors.requests()) n += r.path.starts_with("/v2/aggs/") ? 1 : 0;
    return n;
  }
  // Installs a new BrokerLinks with only the Rithmic members set, replacing any links installed
  // before; the history callback checks for a 30-minute window, counts itself and returns whatever
  // answer gives.
  void with_rithmic(std::function<Result<std::vector<Candle>>()> answer) {
    BrokerLinks links;
    links.rithmic_user = [] { return std::optional<std::string>("trader"); };
    links.rithmic_history = [this, answer](std::string, int minutes) -> Task<Result<std::vector<Candle>>> {
      EXPECT_EQ(minutes, 30);
      ++rithmic_calls;
      co_return answer();
    };
    set_broker_links(ctx, links);
  }

  // The single fake that plays both Polygon and Alpaca; requests() keeps every request, in order,
  // for the checks below.
  fakes::HttpServer vendors{fakes::HttpServer::Options{.tls = true}};
  std::atomic<int> rithmic_calls{0};
};

// A prefix that is not a known venue is an error, kraken: without a Kraken link answers "no
// candles", and a stock with no Polygon key fails; in none of these cases does either fake receive
// a request.
TEST_F(LatestBarTest, VenueFormsWithoutTheirVendor) {
  EXPECT_EQ(latest("tt:BTC/USD"), error("unknown venue 'tt'"));
  EXPECT_EQ(latest("kraken:PF_XBTUSD"), error("no candles"));
  env.unset("POLYGON_API_KEY");
  EXPECT_EQ(latest("stock:AAPL"), error("no latest bar for stock:AAPL"));
  EXPECT_EQ(vendors.request_count(), 0u);
  EXPECT_EQ(databento.request_count(), 0u);
}

// The first call fetches from Polygon with desc/limit=1 and a Bearer key; later calls within 13 s
// are answered from the cache.
TEST_F(LatestBarTest, PolygonIsCachedForThirteenSeconds) {
  EXPECT_EQ(latest("fx:EURUSD"), ok(kPolygonBar));
  const auto r = vendors.requests().back();
  EXPECT_EQ(r.target, "/v2/aggs/ticker/C:EURUSD/range/1/minute/2026-12-13/2026-12-17?adjusted=true&sort=desc&limit=1");
  EXPECT_EQ(r.header("Authorization"), "Bearer poly-key");
  // 12.9 s after the fetch the entry is still fresh, so the count stays at 1.
  steady.advance(12'900ms);
  EXPECT_EQ(latest("fx:EURUSD"), ok(kPolygonBar));
  EXPECT_EQ(polygon_calls(), 1u);
  // Now 13.0 s have passed: an entry exactly 13 s old counts as expired and is fetched again.
  steady.advance(100ms);
  EXPECT_EQ(latest("fx:EURUSD"), ok(kPolygonBar));
  EXPECT_EQ(polygon_calls(), 2u);
  // A failure is not remembered.
  EXPECT_EQ(latest("crypto:BTCUSD"), error("no latest bar for crypto:BTCUSD"));
  EXPECT_EQ(latest("crypto:BTCUSD"), error("no latest bar for crypto:BTCUSD"));
  EXPECT_EQ(polygon_calls(), 4u);
}

// path_segment leaves ':' and '.' as they are, percent-encodes '/', '?', '#' and '%', and refuses
// a segment that is only "." or "..".
TEST_F(LatestBarTest, PathSegmentsAreEncodedAndDotsRefused) {
  EXPECT_EQ(path_segment("C:EURUSD").value(), "C:EURUSD");
  EXPECT_EQ(path_segment("BRK.B").value(), "BRK.B");
  EXPECT_EQ(path_segment("A/B?c#d%").value(), "A%2FB%3Fc%23d%25");
  EXPECT_FALSE(path_segment("."));
  EXPECT_FALSE(path_segment(".."));
  // The bare ".." is refused before any request is made.
  EXPECT_EQ(latest("stock:.."), error("no latest bar for stock:.."));
  EXPECT_EQ(latest("stock:..%2F..%2Fv1"), error("no latest bar for stock:..%2F..%2Fv1"));
  const auto reqs = vendors.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(reqs[0].path.starts_with("/v2/aggs/ticker/..%252F..%252Fv1/range/")) << reqs[0].path;
}

// With a connected Alpaca account in paper mode and paper keys, a stock's bar comes from Alpaca's
// bars endpoint using those keys. Its RFC 3339 time 09:30:00-05:00 is 14:30 UTC and comes back as
// 1709303400.
TEST_F(LatestBarTest, AlpacaFirstForStocksThenPolygon) {
  BrokerLinks links;
  links.alpaca_is_connected = [] { return true; };
  links.alpaca_load_creds = [] {
    AlpacaStore s;
    s.paper = AlpacaKeyPair{"paper-id", "paper-secret"};
    s.paper_mode = true;
    return s;
  };
  set_broker_links(ctx, links);
  vendors.on("GET", "/v2/stocks/AAPL/bars",
             fakes::Reply::json(200, R"({"bars":[{"t":"2024-03-01T09:30:00-05:00","o":1,"h":2,"l":0.5,"c":1.5,"v":7}]})"));
  EXPECT_EQ(latest("stock:AAPL"), ok(R"({"time":1709303400,"open":1.0,"high":2.0,"low":0.5,"close":1.5,"volume":7.0})"));
  const auto r = vendors.requests().back();
  EXPECT_EQ(r.target, "/v2/stocks/AAPL/bars?timeframe=1Min&limit=1&feed=iex&sort=desc");
  EXPECT_EQ(r.header("APCA-API-KEY-ID"), "paper-id");
  EXPECT_EQ(r.header("APCA-API-SECRET-KEY"), "paper-secret");
  // Only live keys while paper mode is on: straight to Polygon.
  links.alpaca_load_creds = [] {
    AlpacaStore s;
    s.live = AlpacaKeyPair{"live-id", "live-secret"};
    s.paper_mode = true;
    return s;
  };
  set_broker_links(ctx, links);
  vendors.on("GET", "/v2/aggs/ticker/AAPL/range/1/minute/2026-12-13/2026-12-17", fakes::Reply::json(200, kPolygonBody));
  EXPECT_EQ(latest("stock:AAPL"), ok(kPolygonBar));
  EXPECT_EQ(vendors.request_count(), 2u);
}

// The credential store may block (D-Bus, a locked keyring): both Alpaca look-ups of a stock poll run on the
// blocking pool, never on a runtime thread.
TEST_F(LatestBarTest, TheAlpacaKeysAreLookedUpOffTheRuntimeThreads) {
  // Counts each credential-store read and how many of them ran on a runtime pool thread.
  struct Reads {
    std::atomic<int> count{0};
    std::atomic<int> on_runtime{0};
    void record() {
      ++count;
      if (Runtime::on_pool_thread()) ++on_runtime;
    }
  };
  auto reads = std::make_shared<Reads>();
  BrokerLinks links;
  links.alpaca_is_connected = [reads] {
    reads->record();
    return true;
  };
  links.alpaca_load_creds = [reads] {
    reads->record();
    return AlpacaStore{};
  };
  set_broker_links(ctx, links);
  vendors.on("GET", "/v2/aggs/ticker/AAPL/range/1/minute/2026-12-13/2026-12-17", fakes::Reply::json(200, kPolygonBody));
  // An empty AlpacaStore has no keys, so the bar comes from Polygon. Both links were still read,
  // twice in all, and neither read ran on a runtime thread.
  EXPECT_EQ(latest("stock:AAPL"), ok(kPolygonBar));
  EXPECT_EQ(reads->count.load(), 2);
  EXPECT_EQ(reads->on_runtime.load(), 0);
}

// A Polygon aggregate's prices and volume read as 0.0 when left out; only the time is required.
TEST_F(LatestBarTest, APolygonBarWithoutItsPricesReadsThemAsZero) {
  // This aggregate has only "c" and "t"; the missing open, high, low and volume come back as 0.0.
  vendors.on("GET", "/v2/aggs/ticker/C:EURUSD/range/1/minute/2026-12-13/2026-12-17",
             fakes::Reply::json(200, R"({"results":[{"c":1.15,"t":1709303400999}],"status":"OK"})"));
  EXPECT_EQ(latest("fx:EURUSD"), ok(R"({"time":1709303400,"open":0.0,"high":0.0,"low":0.0,"close":1.15,"volume":0.0})"));
  // This one has prices but no "t", so the symbol gets no bar.
  vendors.on("GET", "/v2/aggs/ticker/X:BTCUSD/range/1/minute/2026-12-13/2026-12-17",
             fakes::Reply::json(200, R"({"results":[{"o":1,"h":2,"l":0.5,"c":1.5}]})"));
  EXPECT_EQ(latest("crypto:BTCUSD"), error("no latest bar for crypto:BTCUSD"));
}

TEST_F(LatestBarTest, KrakenAnswersWithTheLastCandleOrItsError) {
  BrokerLinks links;
  // The Kraken link is asked for one day of candles. The command answers with the last candle
  // (time 120), and a failure's text is passed through unchanged.
  links.kraken_chart_candles = [](std::string symbol, int days) -> Task<Result<std::vector<Candle>>> {
    EXPECT_EQ(days, 1);
    if (symbol == "PF_BAD") co_return fail("Kraken charts returned 500");
    co_return std::vector<Candle>{{60, 1, 1, 1, 1, 1}, {120, 2, 2, 2, 2, 2}};
  };
  set_broker_links(ctx, links);
  EXPECT_EQ(latest("kraken:PF_XBTUSD"), ok(R"({"time":120,"open":2.0,"high":2.0,"low":2.0,"close":2.0,"volume":2.0})"));
  EXPECT_EQ(latest("kraken:PF_BAD"), error("Kraken charts returned 500"));
}

TEST_F(LatestBarTest, DatabentoResultsAreRememberedForFiftyFiveSeconds) {
  // The first range call fails with a vendor error and every later one returns one record. Its
  // nanosecond time 1'797'507'000'000'000'000 becomes 1797507000 s, and each 5'000'000'000
  // fixed-point price reads 5.0.
  databento.on_range([](const fakes::RangeCall& c) {
    if (c.number == 1) return FakeDatabento::vendor_error(500, "busy");
    return FakeDatabento::records(3, {dbn_ohlcv(1'797'507'000'000'000'000, 5'000'000'000, 5'000'000'000,
                                                5'000'000'000, 5'000'000'000, 3)});
  });
  databento.on_dataset_range(fakes::Reply::json(500, R"({"detail":"no"})"));
  // 15 and 20 minute attempts: the first fails, the second answers.
  EXPECT_EQ(latest("ES.c.0"), ok(R"({"time":1797507000,"open":5.0,"high":5.0,"low":5.0,"close":5.0,"volume":3.0})"));
  // The first range request starts 1'800'000'000'000 ns, which is 1800 s, before the fixture's
  // clock.
  const auto start = databento.range_calls().front().form.at("start");
  EXPECT_EQ(start, std::to_string(now_ns() - 1'800'000'000'000u));
  // 54.999 s later the bar is served from the cache: still only the failed call and the one that
  // answered.
  steady.advance(54'999ms);
  EXPECT_TRUE(latest("ES.c.0").ok);
  EXPECT_EQ(databento.range_calls().size(), 2u);
  // At exactly 55 s the entry has expired and a third range call is made.
  steady.advance(1ms);
  EXPECT_TRUE(latest("ES.c.0").ok);
  EXPECT_EQ(databento.range_calls().size(), 3u);

  // A miss is remembered as no bar.
  databento.on_range([](const fakes::RangeCall&) { return FakeDatabento::vendor_error(500, "busy"); });
  EXPECT_EQ(latest("NQ.c.0"), error("no latest bar for NQ.c.0"));
  const std::size_t sent = databento.range_calls().size();
  steady.advance(54s);
  EXPECT_EQ(latest("NQ.c.0"), error("no latest bar for NQ.c.0"));
  EXPECT_EQ(databento.range_calls().size(), sent);
}

TEST_F(LatestBarTest, RithmicAnswersAndItsEmptyListIsRememberedForTwentySeconds) {
  // Without a Databento key, ES.c.0 is served through the Rithmic link.
  env.unset("DATABENTO_API_KEY");
  with_rithmic([] { return Result<std::vector<Candle>>(std::vector<Candle>{}); });
  EXPECT_EQ(latest("ES.c.0"), error("no latest bar for ES.c.0"));
  // An empty Rithmic list is cached as a miss: 19.999 s later there is still one call, and at 20 s
  // a second one is made.
  steady.advance(19'999ms);
  EXPECT_EQ(latest("ES.c.0"), error("no latest bar for ES.c.0"));
  EXPECT_EQ(rithmic_calls.load(), 1);
  steady.advance(1ms);
  EXPECT_EQ(latest("ES.c.0"), error("no latest bar for ES.c.0"));
  EXPECT_EQ(rithmic_calls.load(), 2);

  // A fresh bar with close 0 is returned, but not reused from the cache.
  with_rithmic([] { return Result<std::vector<Candle>>(std::vector<Candle>{{60, 1, 1, 1, 0, 1}}); });
  steady.advance(21s);
  EXPECT_EQ(latest("ES.c.0"), ok(R"({"time":60,"open":1.0,"high":1.0,"low":1.0,"close":0.0,"volume":1.0})"));
  steady.advance(1s);
  EXPECT_TRUE(latest("ES.c.0").ok);
  EXPECT_EQ(rithmic_calls.load(), 4);
  // A usable bar is reused.
  with_rithmic([] { return Result<std::vector<Candle>>(std::vector<Candle>{{60, 1, 1, 1, 2, 1}}); });
  EXPECT_TRUE(latest("ES.c.0").ok);
  steady.advance(19s);
  EXPECT_TRUE(latest("ES.c.0").ok);
  EXPECT_EQ(rithmic_calls.load(), 5);
}

// The cache is emptied when an insert finds it already holding 101 entries. At 100 entries the
// next insert makes 101; the insert after that clears everything first and leaves 1 entry.
TEST_F(LatestBarTest, TheCacheEmptiesAtOneHundredAndOneEntries) {
  with_rithmic([] { return Result<std::vector<Candle>>(std::vector<Candle>{}); });
  databento.on_range([](const fakes::RangeCall&) { return FakeDatabento::records(3, {}); });
  databento.on_dataset_range(fakes::Reply::json(500, R"({"detail":"no"})"));
  // Each symbol leaves two entries: "rithmic:X" and X. 50 symbols: 100 entries.
  for (int i = 0; i < 50; ++i) EXPECT_FALSE(latest("S" + std::to_string(i)).ok);
  EXPECT_EQ(rithmic_calls.load(), 50);
  // The 51st: its Rithmic insert makes 101 (no emptying), its Databento insert empties first.
  EXPECT_FALSE(latest("S50").ok);
  const std::size_t sent = databento.range_calls().size();
  // S0's entries went with the emptying: Rithmic and Databento are asked again.
  EXPECT_FALSE(latest("S0").ok);
  EXPECT_EQ(rithmic_calls.load(), 52);
  EXPECT_GT(databento.range_calls().size(), sent);
  // S50's Databento entry stayed (inserted after the emptying).
  const std::size_t after = databento.range_calls().size();
  // S50's Databento miss was stored after the emptying, so this call sends no new range request.
  EXPECT_FALSE(latest("S50").ok);
  EXPECT_EQ(databento.range_calls().size(), after);
}

// Both Databento endpoints stall forever. With a 1 s idle limit the command must still give up
// with no bar in under 15 s, well inside the 20 s this call waits.
TEST_F(LatestBarTest, AStalledDatabentoReplyEndsWithinTheLimit) {
  MarketDataOptions quick = marketdata_options(ctx);
  quick.idle_timeout = 1s;  // every step stalls: the call waits out each idle limit in turn
  set_marketdata_options(ctx, quick);
  databento.on_range([](const fakes::RangeCall&) { return FakeDatabento::stall(); });
  databento.on_dataset_range(FakeDatabento::stall());
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(test::call_and_wait(router, "latest_bar", R"({"symbol":"ES.c.0"})", nullptr, 20s),
            error("no latest bar for ES.c.0"));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 15s);
}

}  // namespace
}  // namespace dk
