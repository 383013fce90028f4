// load_delta end to end through the command interface against the Databento fake: the form and window, the minute
// edges and the fold, the order, symbols that send nothing, and the replies that fail.
#include <gtest/gtest.h>

#include "support.hpp"

namespace dk {
namespace {

using fakes::dbn_ohlcv;
using fakes::dbn_trade;
using fakes::FakeDatabento;
using test::error;
using test::ok;
using test::Answer;

// 1700000040 s is 60 × 28333334, so this is a whole-minute start.
constexpr std::uint64_t kMinute = 1'700'000'040'000'000'000;  // a minute start, in ns

struct DeltaTest : test::MarketFixture {};

// The window runs from 48 hours before the fake clock's now (172800 s) to 20 minutes before it
// (1200 s). The key travels only as the basic-auth user and never appears in a request target.
TEST_F(DeltaTest, SendsTheFormAndWindowWithTheKeyAsBasicUser) {
  EXPECT_EQ(call("load_delta", R"({"symbol":"ES.v.0"})"), ok("[]"));
  const auto calls = databento.range_calls();
  ASSERT_EQ(calls.size(), 1u);
  const std::uint64_t now = now_ns();
  EXPECT_EQ(calls[0].form, (std::map<std::string, std::string>{
                               {"dataset", "GLBX.MDP3"},
                               {"schema", "trades"},
                               {"symbols", "ES.v.0"},
                               {"stype_in", "continuous"},
                               {"start", std::to_string(now - 172'800'000'000'000u)},
                               {"end", std::to_string(now - 1'200'000'000'000u)},
                               {"encoding", "dbn"},
                               {"compression", "zstd"},
                           }));
  EXPECT_EQ(calls[0].basic_user, test::kTestKey);
  for (const auto& r : databento.server.requests()) EXPECT_EQ(r.target.find(test::kTestKey), std::string::npos);
}

// The same trades are encoded as DBN versions 1 to 3, and each must fold alike. In the first
// minute, buys 5 + 3 minus the sell 2 give 6. The next minute gives 7, and the unsided third gives
// 0. The answer is in time order even though the later minute is listed first.
TEST_F(DeltaTest, FoldsTradesPerMinuteAcrossVersions) {
  for (const int version : {1, 2, 3}) {
    SCOPED_TRACE(version);
    databento.on_range([version](const fakes::RangeCall&) {
      return FakeDatabento::records(version, {
          dbn_trade(kMinute + 60'000'000'000, 7, 'B'),          // the next minute, listed first
          dbn_trade(kMinute, 5, 'B'),                           // on the boundary: this minute
          dbn_trade(kMinute + 59'999'999'999, 3, 'B'),          // 59.999 s: still this minute
          dbn_trade(kMinute + 1, 2, 'A'),
          dbn_trade(kMinute + 120'000'000'000, 9, 'N'),         // unsided only: delta 0
          dbn_trade(~std::uint64_t{0}, 100, 'B'),               // undefined time: skipped
      });
    });
    EXPECT_EQ(call("load_delta", R"({"symbol":"ES.v.0"})"),
              ok(R"([{"time":1700000040,"delta":6.0},{"time":1700000100,"delta":7.0},)"
                 R"({"time":1700000160,"delta":0.0}])"));
  }
}

// Symbols with a prefix before a colon answer an empty list without a request. A comma-joined pair
// is refused as not a symbol.
TEST_F(DeltaTest, SymbolsWithAColonSendNothingAndBadSymbolsAreRefused) {
  EXPECT_EQ(call("load_delta", R"({"symbol":"stock:AAPL"})"), ok("[]"));
  EXPECT_EQ(call("load_delta", R"({"symbol":"kraken:PF_XBTUSD"})"), ok("[]"));
  const Answer merged = call("load_delta", R"({"symbol":"ES.v.0,NQ.v.0"})");
  EXPECT_FALSE(merged.ok);
  EXPECT_NE(merged.text.find("not a symbol"), std::string::npos) << merged.text;
  EXPECT_EQ(databento.request_count(), 0u);
}

// Each bad reply makes the call fail with the matching text rather than return the trades read so
// far.
TEST_F(DeltaTest, FailuresGiveNoPartialList) {
  struct Case {
    const char* name;
    fakes::Reply reply;
    const char* expect;
  };
  const std::vector<Case> cases = {
      {"bar record", FakeDatabento::records(3, {dbn_trade(kMinute, 1, 'B'), dbn_ohlcv(kMinute, 1, 1, 1, 1, 1)}),
       "is not a trade record"},
      {"cut mid-record", FakeDatabento::cut_records(3, {dbn_trade(kMinute, 1, 'B'), dbn_trade(kMinute, 1, 'B')}, 5),
       "ended inside a record"},
      {"cut mid-frame", FakeDatabento::cut_frame(2, {dbn_trade(kMinute, 1, 'B')}), "ended inside a frame"},
      {"vendor error", FakeDatabento::vendor_error(422, "Invalid symbol"), "databento: HTTP 422: Invalid symbol"},
      {"bad prelude", fakes::Reply::text(200, "not dbn at all"), "zstd decompression"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    databento.on_range([&c](const fakes::RangeCall&) { return c.reply; });
    const Answer a = call("load_delta", R"({"symbol":"ES.v.0"})");
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.text.find(c.expect), std::string::npos) << a.text;
  }
}

// A key of only spaces counts as unset. A short key is refused without being echoed, and neither
// case sends a request.
TEST_F(DeltaTest, WithoutAKeyNothingIsSent) {
  env.set("DATABENTO_API_KEY", "   ");
  EXPECT_EQ(call("load_delta", R"({"symbol":"ES.v.0"})"), error("DATABENTO_API_KEY not set"));
  env.set("DATABENTO_API_KEY", "db-short");
  const Answer refused = call("load_delta", R"({"symbol":"ES.v.0"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text.find("db-short"), std::string::npos);
  EXPECT_EQ(databento.request_count(), 0u);
}

// A reply that sends nothing fails with "no data arrived" in under 10 s, well inside the 15 s the
// call waits.
TEST_F(DeltaTest, AStalledReplyEndsWithinTheIdleLimit) {
  databento.on_range([](const fakes::RangeCall&) { return FakeDatabento::stall(); });
  const auto began = std::chrono::steady_clock::now();
  const Answer a = test::call_and_wait(router, "load_delta", R"({"symbol":"ES.v.0"})", nullptr,
                                       std::chrono::seconds(15));
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.text.find("no data arrived"), std::string::npos) << a.text;
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
}

}  // namespace
}  // namespace dk
