// The order-by-order book: how rows move sizes between levels, and what the page is sent.
#include "rithmic_link/book.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dk {
namespace {

// One step applied to the book: an upsert of an order row (id, price, size, side and an optional
// previous price) or a removal by id. The defaults make a bid of size zero at price zero.
struct Op {
  enum Kind { upsert, remove } kind = upsert;
  std::string id;
  double price = 0;
  double size = 0;
  bool is_ask = false;
  // When set, the upsert also names the price the order held before. The cases below show that
  // size is taken from that level even for an unknown id, and that nothing happens when no level
  // exists there.
  std::optional<double> previous;
};

// A named run of ops with the expected bid and ask levels as (price, size) pairs, best level first
// on each side.
struct BookCase {
  const char* name;
  std::vector<Op> ops;
  std::vector<std::pair<double, double>> bids;  // best first
  std::vector<std::pair<double, double>> asks;
};

// Flattens BookLevel values to pairs so a whole side compares in one EXPECT_EQ.
std::vector<std::pair<double, double>> levels_of(const std::vector<BookLevel>& levels) {
  std::vector<std::pair<double, double>> out;
  for (const auto& l : levels) out.emplace_back(l.price, l.size);
  return out;
}

// Sends an Op to the removal or the upsert entry point; an upsert builds its DepthRow in the Op's
// field order.
void apply(MarketByOrderBook& book, const Op& op) {
  if (op.kind == Op::remove) {
    rithmic_book_remove_order(book, op.id);
  } else {
    rithmic_book_upsert_order(book, DepthRow{op.id, op.price, op.size, op.is_ask, op.previous});
  }
}

// One ask at 101 is appended to most cases, because rithmic_book_levels returns nothing for a book
// with only bids (see OneSidedBookHasNoLevels).
const Op kAsk{Op::upsert, "a", 101.0, 1, true, {}};

TEST(RithmicBook, RowsMoveSizesBetweenLevels) {
  // Worked examples: 2 and 3 at 100 sum to one level of 5; moving id 1 to 99 takes its 2 from 100,
  // so that level disappears; 100.000004 and 100.000001 both key to 10000000 and share one level
  // reported at 100.0; a size of 1e-10 leaves no level.
  const std::vector<BookCase> cases = {
      {"same key sums", {{Op::upsert, "1", 100, 2}, {Op::upsert, "2", 100, 3}, kAsk}, {{100, 5}}, {{101, 1}}},
      {"delete leaves the other",
       {{Op::upsert, "1", 100, 2}, {Op::upsert, "2", 100, 3}, {Op::remove, "1"}, kAsk},
       {{100, 3}},
       {{101, 1}}},
      {"move to another price", {{Op::upsert, "1", 100, 2}, {Op::upsert, "1", 99, 4}, kAsk}, {{99, 4}}, {{101, 1}}},
      {"size 0 removes", {{Op::upsert, "1", 100, 2}, {Op::upsert, "2", 99, 1}, {Op::upsert, "1", 100, 0}, kAsk},
       {{99, 1}},
       {{101, 1}}},
      {"delete of unknown id", {{Op::upsert, "1", 100, 2}, {Op::remove, "zz"}, kAsk}, {{100, 2}}, {{101, 1}}},
      {"previous price of an unknown id",
       {{Op::upsert, "1", 100, 5}, {Op::upsert, "2", 99, 2, false, 100.0}, kAsk},
       {{100, 3}, {99, 2}},
       {{101, 1}}},
      {"previous price without a level", {{Op::upsert, "2", 99, 2, false, 98.0}, kAsk}, {{99, 2}}, {{101, 1}}},
      {"sub-step prices share a level",
       {{Op::upsert, "1", 100.000004, 1}, {Op::upsert, "2", 100.000001, 1}, kAsk},
       {{100.0, 2}},
       {{101, 1}}},
      {"tiny sums vanish", {{Op::upsert, "1", 100, 1e-10}, {Op::upsert, "2", 99, 1}, kAsk}, {{99, 1}}, {{101, 1}}},
      {"ask side best is lowest", {{Op::upsert, "1", 100, 1}, {Op::upsert, "x", 102, 1, true}, kAsk},
       {{100, 1}},
       {{101, 1}, {102, 1}}},
  };
  for (const auto& c : cases) {
    MarketByOrderBook book;
    for (const auto& op : c.ops) apply(book, op);
    // Asks for 200 levels per side; an empty result stops the test and names the case.
    const auto levels = rithmic_book_levels(book, 200);
    ASSERT_TRUE(levels) << c.name;
    EXPECT_EQ(levels_of(levels->bids), c.bids) << c.name;
    EXPECT_EQ(levels_of(levels->asks), c.asks) << c.name;
  }
}

// A bid alone gives no levels. Once an ask at 100.5 exists, last is the midpoint of best bid and
// best ask: (100 + 100.5) / 2 = 100.25.
TEST(RithmicBook, OneSidedBookHasNoLevels) {
  MarketByOrderBook book;
  rithmic_book_upsert_order(book, DepthRow{"1", 100, 1, false, {}});
  EXPECT_FALSE(rithmic_book_levels(book, 200));
  rithmic_book_upsert_order(book, DepthRow{"2", 100.5, 1, true, {}});
  const auto levels = rithmic_book_levels(book, 200);
  ASSERT_TRUE(levels);
  EXPECT_DOUBLE_EQ(levels->last, 100.25);
}

// There are 250 bid levels a quarter apart, going down from 100. Only the 200 best are sent, the
// deepest at 100 - 199 * 0.25 = 50.25. Last is (100 + 101) / 2.
TEST(RithmicBook, SendsTheTwoHundredBestOfEachSide) {
  MarketByOrderBook book;
  for (int i = 0; i < 250; ++i) {
    rithmic_book_upsert_order(book, DepthRow{"b" + std::to_string(i), 100.0 - i * 0.25, 1, false, {}});
  }
  rithmic_book_upsert_order(book, DepthRow{"a", 101, 1, true, {}});
  const auto levels = rithmic_book_levels(book, 200);
  ASSERT_TRUE(levels);
  ASSERT_EQ(levels->bids.size(), 200u);
  EXPECT_EQ(levels->bids.front().price, 100.0);
  EXPECT_EQ(levels->bids.back().price, 100.0 - 199 * 0.25);
  EXPECT_DOUBLE_EQ(levels->last, 100.5);
}

// The row fields are parallel arrays of different lengths, and row i reads each array at index i.
// Only row 1 gets size 5; the rest have size 0 or no side, so a single bid order is stored.
TEST(RithmicBook, DepthMessageRowsFollowTheirFields) {
  rithmic::DepthByOrder update;
  update.exchange_order_id = {"1", "2", "3", "4"};
  update.update_type = {1, 1, 3, 2};
  update.transaction_type = {1, 2, 1};  // row 4 has no side: skipped
  update.depth_price = {100, 101, 0, 102};
  update.depth_size = {5};  // rows beyond have size 0, which stores nothing
  MarketByOrderBook book;
  rithmic_apply_depth_update(book, update);
  EXPECT_EQ(book.orders.size(), 1u);
  EXPECT_EQ(book.bids.size(), 1u);
  EXPECT_TRUE(book.asks.empty());
}

TEST(RithmicBook, PriceKeysRoundToTheNearestStepAndSaturate) {
  EXPECT_EQ(rithmic_price_key(100.000004), 10000000);
  EXPECT_EQ(rithmic_price_key(-100.000006), -10000001);
  EXPECT_EQ(rithmic_price_key(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(rithmic_price_key(-1e300), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(rithmic_price_key(std::nan("")), 0);
}

}  // namespace
}  // namespace dk
