// The live one-minute bars: the fold, the 30-minute window of a symbol, a late trade, and the bound on symbols.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "marketdata/live_bars.hpp"
#include "records/market.hpp"

namespace dk {
namespace {

std::string held(const LiveBars& bars, std::string_view symbol) { return json_write_candle_list(bars.recent(symbol)); }

TEST(LiveBars, FoldsTradesIntoTheBarOfTheirMinute) {
  LiveBars bars;
  bars.record_trade("ES.v.0", 120, 100, 2, 1);
  EXPECT_EQ(held(bars, "ES.v.0"), json_write_candle_list({{120, 100, 100, 100, 100, 2}}));
  bars.record_trade("ES.v.0", 120, 101, 1, 2);
  bars.record_trade("ES.v.0", 120, 99.5, 1, 3);
  bars.record_trade("ES.v.0", 120, 100.5, 1, 4);
  EXPECT_EQ(held(bars, "ES.v.0"), json_write_candle_list({{120, 100, 101, 99.5, 100.5, 5}}));
  EXPECT_EQ(bars.newest_event("ES.v.0"), 4u);
  EXPECT_EQ(held(bars, "NQ.v.0"), "[]");
  EXPECT_EQ(bars.newest_event("NQ.v.0"), std::nullopt);
}

TEST(LiveBars, KeepsThirtyMinutesBeforeTheTradeAndNothingNewerGoes) {
  struct Case {
    std::int64_t earlier;  // minute of a bar already held, relative to the trade's minute
    bool kept;
  };
  for (const Case c : {Case{-1800, true}, Case{-1860, false}, Case{-60, true}, Case{+600, true}}) {
    SCOPED_TRACE(c.earlier);
    LiveBars bars;
    const std::int64_t m = 1'800'000'000 / 60 * 60;
    bars.record_trade("CL.v.0", m + c.earlier, 70, 1, 1);
    bars.record_trade("CL.v.0", m, 71, 1, 2);  // a late trade when the held bar is newer
    const auto got = bars.recent("CL.v.0");
    ASSERT_EQ(got.size(), c.kept ? 2u : 1u);
    EXPECT_EQ(got.front().time, c.kept ? std::min(m, m + c.earlier) : m);
  }
}

TEST(LiveBars, TheSixtyFifthSymbolEvictsTheStalestOther) {
  LiveBars bars;
  for (int i = 0; i < 64; ++i) bars.record_trade("S" + std::to_string(i), 6000 + 60 * i, 1, 1, 1);
  bars.record_trade("S0", 6000 + 60 * 70, 1, 1, 1);  // S0 is now the freshest; S1 the stalest
  EXPECT_EQ(bars.symbol_count(), 64u);
  bars.record_trade("NEW", 60, 1, 1, 1);  // older than every bar held, yet never the one removed
  EXPECT_EQ(bars.symbol_count(), 64u);
  EXPECT_EQ(held(bars, "S1"), "[]");
  EXPECT_NE(held(bars, "NEW"), "[]");
  EXPECT_NE(held(bars, "S0"), "[]");
  EXPECT_NE(held(bars, "S2"), "[]");
}

}  // namespace
}  // namespace dk
