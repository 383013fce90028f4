// The order-book model and the feed readers without a network: price keys, levels, frames, both heat forms, the
// depth cut, the futures and spot message handlers, trades, pacing and the subscriptions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kraken_book/book_feed.hpp"
#include "kraken_book/book_model.hpp"
#include "kraken_book/trade_reader.hpp"
#include "records/codec.hpp"

namespace dk {
namespace {

// Parses test JSON that is known to be well formed and takes its value.
json::Value parse(const std::string& text) { return json::Value::parse(text).value(); }

// A key is the price × 100000 rounded half away from zero: 100.000004 gives 10000000.4 → 10000000,
// 100.000016 gives 10000001.6 → 10000002, and ±0.000005 gives ±0.5 → ±1. NaN maps to 0, and
// infinities or values past int64 saturate to its limits.
TEST(BookModel, PriceKeysRoundHalfAwayAndSaturate) {
  struct Case {
    double price;
    std::int64_t key;
  };
  const double inf = std::numeric_limits<double>::infinity();
  for (const Case& c : std::vector<Case>{{100.000004, 10000000},
                                         {100.000016, 10000002},
                                         {0.000005, 1},
                                         {-0.000005, -1},
                                         {std::nan(""), 0},
                                         {inf, std::numeric_limits<std::int64_t>::max()},
                                         {-inf, std::numeric_limits<std::int64_t>::min()},
                                         {1e300, std::numeric_limits<std::int64_t>::max()}}) {
    EXPECT_EQ(kraken_price_key(c.price), c.key) << c.price;
  }
}

TEST(BookModel, LevelsAndFrames) {
  KrakenBook book;
  kraken_book_apply_level(book, "buy", 100.000004, 1);
  // No frame until both sides hold a level.
  EXPECT_FALSE(kraken_book_top_levels(book, "P"));  // no asks yet
  kraken_book_apply_level(book, "sell", 100.000016, 2);
  // last is the midpoint of the best bid and ask keys: (10000000 + 10000002) / 2 = 10000001, that
  // is 100.00001.
  EXPECT_EQ(kraken_book_top_levels(book, "P")->last, 100.00001);
  // Upper-case "BUY" is not read as a buy here and lands on the asks.
  kraken_book_apply_level(book, "BUY", 99, 5);    // goes to the asks
  // Rounds to the same key as the first bid, so its size replaces 1 with 3 rather than adding to
  // it.
  kraken_book_apply_level(book, "buy", 100.000001, 3);  // the same level as 100.000004
  kraken_book_apply_level(book, "buy", 98, 0);    // removing a missing key changes nothing
  const std::optional<BookFrame> frame = kraken_book_top_levels(book, "P");
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->last, 99.5);  // crossed (an ask at 99): still the midpoint of the best keys
  EXPECT_EQ(json::to_json(*frame),
            R"({"product":"P","last":99.5,"bids":[{"price":100.0,"size":3.0}],)"
            R"("asks":[{"price":99.0,"size":5.0},{"price":100.00002,"size":2.0}]})");
  // With 301 bids, the frame keeps the best 200, in strictly falling price.
  for (int i = 0; i < 300; ++i) kraken_book_apply_level(book, "buy", 50 + i * 0.01, 1);
  EXPECT_EQ(kraken_book_top_levels(book, "P")->bids.size(), 200u);
  const auto bids = kraken_book_top_levels(book, "P")->bids;
  for (std::size_t i = 1; i < bids.size(); ++i) EXPECT_GT(bids[i - 1].price, bids[i].price);
}

TEST(BookModel, SpotElementsReadNumbersOnly) {
  KrakenBook book;
  kraken_book_apply_level(book, "buy", 101.5, 9);
  // Skipped: price 0, a missing price, a string price, the bare number 7 and the non-array asks.
  // The 101 bid applies, and the element with price 101.5 but no qty removes the earlier 101.5
  // bid.
  kraken_parse_book_levels(book, parse(R"({"bids":[{"price":0,"qty":5},{"qty":5},{"price":"102","qty":1},)"
                                       R"({"price":101,"qty":2},{"price":101.5},7],"asks":"none"})"));
  // A non-object book message changes nothing.
  kraken_parse_book_levels(book, parse("[1,2]"));
  EXPECT_EQ(book.bids, (BookSide{{10100000, 2.0}}));
  EXPECT_TRUE(book.asks.empty());
}

// Heat sums futures and spot sizes at the same key (100: 2 + 3 = 5) only when the spot book has
// both sides. With no asks, or no spot book, the frame gets no heat fields. Building heat leaves
// both books as they were.
TEST(BookModel, FuturesHeatAddsTheSpotBookOnlyWhenItHasBothSides) {
  KrakenBook futures, spot;
  kraken_book_apply_level(futures, "buy", 100, 2);
  kraken_book_apply_level(futures, "sell", 101, 1);
  kraken_book_apply_level(spot, "buy", 100, 3);
  kraken_book_apply_level(spot, "buy", 99, 4);
  BookFrame frame = *kraken_book_top_levels(futures, "PF_XBTUSD");
  kraken_merge_heat(frame, futures, &spot);  // the spot book has no asks
  EXPECT_EQ(json::to_json(frame).find("heat"), std::string::npos);
  kraken_merge_heat(frame, futures, nullptr);
  EXPECT_FALSE(frame.heat_bids);
  kraken_book_apply_level(spot, "sell", 102, 6);
  kraken_merge_heat(frame, futures, &spot);
  EXPECT_EQ(json::to_json(*frame.heat_bids), R"([{"price":100.0,"size":5.0},{"price":99.0,"size":4.0}])");
  EXPECT_EQ(json::to_json(*frame.heat_asks), R"([{"price":101.0,"size":1.0},{"price":102.0,"size":6.0}])");
  EXPECT_EQ(futures.bids.size(), 1u);  // both books unchanged
}

TEST(BookModel, SpotHeatBucketsSpanTheBook) {
  KrakenBook book;
  // Keys 1000 to 2000: width (2000 - 1000) / 400 = 2.
  kraken_book_apply_level(book, "buy", 0.01, 1);
  kraken_book_apply_level(book, "buy", 0.01001, 2);
  kraken_book_apply_level(book, "buy", 0.01003, 4);
  kraken_book_apply_level(book, "sell", 0.02, 8);
  BookFrame frame = *kraken_book_top_levels(book, "S");
  kraken_bucket_heat(frame, book);
  EXPECT_EQ(json::to_json(*frame.heat_bids), R"([{"price":0.01002,"size":4.0},{"price":0.01,"size":3.0}])");
  // A span under 800 keys buckets by 1: the heat is the best 400 of each side.
  KrakenBook narrow;
  // Bid keys run 100000 to 100499 and the ask sits at 100799, a span of 799. The width is
  // therefore 1, and the heat is capped at 400 per side, starting from the best bid.
  for (int i = 0; i < 500; ++i) kraken_book_apply_level(narrow, "buy", 1 + i * 0.00001, 1);
  kraken_book_apply_level(narrow, "sell", 1.00799, 1);
  frame = *kraken_book_top_levels(narrow, "S");
  kraken_bucket_heat(frame, narrow);
  EXPECT_EQ(frame.heat_bids->size(), 400u);
  EXPECT_EQ(json::to_json(frame.heat_bids->front()), json::to_json(kraken_book_side_levels(narrow.bids, 1, true)[0]));
}

TEST(BookModel, SpotBooksAreCutToTheSubscribedDepth) {
  KrakenBook book;
  for (int i = 1; i <= 1005; ++i) {
    kraken_book_apply_level(book, "buy", i, 1);
    kraken_book_apply_level(book, "sell", 2000 + i, 1);
  }
  // Keeps the best 1000 per side: the highest bids (6 to 1005) and the lowest asks (2001 to 3000).
  kraken_book_cut(book, 1000);
  EXPECT_EQ(book.bids.size(), 1000u);
  EXPECT_EQ(book.bids.begin()->first, kraken_price_key(6));
  EXPECT_EQ(book.asks.rbegin()->first, kraken_price_key(3000));
}

TEST(BookFeed, FuturesMessages) {
  KrakenBook book;
  // The snapshot's level at price −1 is skipped.
  EXPECT_TRUE(kraken_futures_apply(book, R"({"feed":"book_snapshot","bids":[{"price":100,"qty":1},{"price":-1,"qty":1}],)"
                                         R"("asks":[{"price":101,"qty":2}]})"));
  // The qty-0 update removes the ask at 101. The "BUY" update and the one without a price are
  // accepted but add no level, as the final book shows.
  EXPECT_TRUE(kraken_futures_apply(book, R"({"feed":"book","side":"sell","price":101,"qty":0})"));
  EXPECT_TRUE(kraken_futures_apply(book, R"({"feed":"book","side":"BUY","price":99,"qty":1})"));
  EXPECT_TRUE(kraken_futures_apply(book, R"({"feed":"book","side":"buy","qty":1})"));
  // Other feeds, event messages, non-objects and non-JSON text are rejected.
  EXPECT_FALSE(kraken_futures_apply(book, R"({"feed":"ticker","side":"buy","price":99,"qty":1})"));
  EXPECT_FALSE(kraken_futures_apply(book, R"({"event":"subscribed"})"));
  EXPECT_FALSE(kraken_futures_apply(book, "[1]"));
  EXPECT_FALSE(kraken_futures_apply(book, "nope"));
  EXPECT_EQ(book.bids, (BookSide{{10000000, 1.0}}));
  EXPECT_TRUE(book.asks.empty());
}

TEST(BookFeed, SpotBookFollowsSnapshots) {
  KrakenBook book;
  bool have = false;
  auto apply = [&](const std::string& text) { return kraken_spot_apply_book(book, have, *kraken_read_spot_message(text)); };
  // An update before any snapshot is ignored, as is a snapshot whose data is not an array.
  EXPECT_FALSE(apply(R"({"channel":"book","type":"update","data":[{"bids":[{"price":1,"qty":1}]}]})"));
  EXPECT_FALSE(apply(R"({"channel":"book","type":"snapshot","data":{}})"));
  EXPECT_TRUE(apply(R"({"channel":"book","type":"snapshot","data":[{"bids":[{"price":2,"qty":1}],"asks":[]}]})"));
  EXPECT_TRUE(apply(R"({"channel":"book","type":"update","data":[{"bids":[{"price":3,"qty":1}]}]})"));
  EXPECT_FALSE(apply(R"({"channel":"trade","type":"update","data":[]})"));
  EXPECT_EQ(book.bids.size(), 2u);
  // A new snapshot replaces the whole book instead of merging into it.
  EXPECT_TRUE(apply(R"({"channel":"book","type":"snapshot","data":[{"bids":[{"price":4,"qty":1}]}]})"));
  EXPECT_EQ(book.bids, (BookSide{{400000, 1.0}}));
  EXPECT_FALSE(kraken_read_spot_message("[]"));
}

// Kraken's compact form takes the fast scanner; every other form the pull reader. Both agree with the tree.
TEST(BookFeed, OnePassReadingAgreesWithTheTree) {
  // The cases cover the compact form, reordered keys, a duplicated bids key, an escaped slash with
  // a string price and a stray element, a price past int64, a leading zero, trailing space,
  // trailing junk, and another channel.
  for (const std::string text : {
           R"({"channel":"book","type":"snapshot","data":[{"symbol":"BTC/USD","bids":[{"price":100.5,"qty":1},)"
           R"({"price":0,"qty":2}],"asks":[{"price":101,"qty":3e-1}],"checksum":281762416,"timestamp":"2024"}]})",
           R"({"channel":"book","type":"update","data":[{"asks":[{"price":101,"qty":0}],"bids":[{"price":99,"qty":2}]}]})",
           R"({"type":"snapshot","channel":"book","data":[{"bids":[{"qty":2,"price":99}]}]})",
           R"({"channel":"book","type":"snapshot","data":[{"bids":[{"price":1,"qty":1}],"bids":[{"price":2,"qty":2}]}]})",
           R"({"channel":"book","type":"snapshot","data":[{"symbol":"BTC\/USD","bids":[{"price":"3","qty":1}]},7]})",
           R"({"channel":"book","type":"snapshot","data":[{"bids":[{"price":12345678901234567890,"qty":1}]}]})",
           R"({"channel":"book","type":"snapshot","data":[{"bids":[{"price":01,"qty":1}]}]})",
           R"({"channel":"book","type":"snapshot","data":[]} )",
           R"({"channel":"book","type":"snapshot","data":[]}x)",
           R"({"channel":"status","data":{}})",
       }) {
    SCOPED_TRACE(text);
    KrakenBook tree_book, pass_book;
    bool tree_snapshot = false, pass_snapshot = false;
    std::optional<SpotMessage> message = kraken_read_spot_message(text);
    SpotBookChanges changes;
    // Both readers must agree on whether the text is a spot message at all before their books are
    // compared.
    ASSERT_EQ(kraken_read_spot_changes(text, changes), message.has_value());
    if (!message) continue;
    EXPECT_EQ(kraken_spot_apply_book(tree_book, tree_snapshot, *message),
              kraken_spot_apply_changes(pass_book, pass_snapshot, changes));
    EXPECT_EQ(tree_book.bids, pass_book.bids);
    EXPECT_EQ(tree_book.asks, pass_book.asks);
  }
}

TEST(BookFeed, TradesAsKrakenSendsThem) {
  const auto now = [] { return std::int64_t{42}; };
  struct Case {
    const char* json;
    const char* expect;  // the trade's JSON, or "" for none
  };
  // ISO timestamps with a fraction, without one, or with an offset give epoch ms; +02:00 gives the
  // same instant, and .5 gives 500 ms. An unreadable or missing timestamp takes the clock's 42. A
  // capital side, a missing side, price 0, a string or negative qty, or a non-object gives no
  // trade.
  for (const Case& c : std::vector<Case>{
           {R"({"side":"buy","price":10,"qty":1.5,"timestamp":"2024-05-01T12:00:00.123456Z"})",
            R"({"product":"P","price":10.0,"qty":1.5,"side":"buy","time":1714564800123})"},
           {R"({"side":"sell","price":10.5,"qty":1,"timestamp":"2024-05-01T12:00:00Z"})",
            R"({"product":"P","price":10.5,"qty":1.0,"side":"sell","time":1714564800000})"},
           {R"({"side":"sell","price":10.5,"qty":1,"timestamp":"2024-05-01T14:00:00.5+02:00"})",
            R"({"product":"P","price":10.5,"qty":1.0,"side":"sell","time":1714564800500})"},
           {R"({"side":"sell","price":10.5,"qty":1,"timestamp":"yesterday"})",
            R"({"product":"P","price":10.5,"qty":1.0,"side":"sell","time":42})"},
           {R"({"side":"buy","price":10,"qty":1})", R"({"product":"P","price":10.0,"qty":1.0,"side":"buy","time":42})"},
           {R"({"side":"BUY","price":10,"qty":1})", ""},
           {R"({"side":"buy","price":0,"qty":1})", ""},
           {R"({"side":"buy","price":10,"qty":"1"})", ""},
           {R"({"side":"buy","price":10,"qty":-1})", ""},
           {R"({"price":10,"qty":1})", ""},
           {R"([1])", ""},
       }) {
    SCOPED_TRACE(c.json);
    const std::optional<KrakenTrade> trade = kraken_parse_trade(parse(c.json), "P", now);
    EXPECT_EQ(trade ? json::to_json(*trade) : std::string(), c.expect);
  }
}

TEST(BookFeed, SubscriptionsAndSpotPairs) {
  // Each subscription is pinned as exact text; spot books ask for depth 1000, and symbols are
  // JSON-escaped.
  EXPECT_EQ(kraken_futures_subscription("PF_XBTUSD"), R"({"event":"subscribe","feed":"book","product_ids":["PF_XBTUSD"]})");
  EXPECT_EQ(kraken_spot_book_subscription("BTC/USD"),
            R"({"method":"subscribe","params":{"channel":"book","depth":1000,"symbol":["BTC/USD"]}})");
  EXPECT_EQ(kraken_spot_trade_subscription("A\"B"), R"({"method":"subscribe","params":{"channel":"trade","symbol":["A\"B"]}})");
  // Only PF_ products quoted in USD map to a spot pair, with XBT as BTC; PF_USD, PI_ and EUR
  // quotes give none.
  EXPECT_EQ(kraken_spot_pair_of("PF_XBTUSD"), "BTC/USD");
  EXPECT_EQ(kraken_spot_pair_of("PF_ETHUSD"), "ETH/USD");
  EXPECT_EQ(kraken_spot_pair_of("PF_USD"), std::nullopt);
  EXPECT_EQ(kraken_spot_pair_of("PI_XBTUSD"), std::nullopt);
  EXPECT_EQ(kraken_spot_pair_of("PF_XBTEUR"), std::nullopt);
}

TEST(BookFeed, PacingCountsWholeMilliseconds) {
  using namespace std::chrono;
  // A frame is due every 100 ms and a column every 5000 ms, and both are due on the first call.
  BookPacer pacer(milliseconds(100), milliseconds(5000));
  const steady_clock::time_point t0{hours(1)};
  EXPECT_TRUE(pacer.due(t0).frame);
  EXPECT_TRUE(pacer.due(t0).column);
  pacer.frame_sent(t0);
  pacer.column_written(t0);
  // 99.999 ms counts as 99 whole milliseconds, so nothing is due until exactly 100 ms.
  EXPECT_FALSE(pacer.due(t0 + microseconds(99'999)).any());
  EXPECT_TRUE(pacer.due(t0 + milliseconds(100)).frame);
  EXPECT_FALSE(pacer.due(t0 + milliseconds(4999)).column);
  EXPECT_TRUE(pacer.due(t0 + milliseconds(5000)).column);
}

}  // namespace
}  // namespace dk
