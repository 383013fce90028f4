/*
 * Checks the sorts from orderings.hpp on small local structs. Each struct holds just the keys its
 * sort compares, plus an id to read the order back. Fixed cases pin each ordering and its tie
 * handling, and random lists compare the bar sort with std::stable_sort. Lists with NaN keys check
 * that the fit-row sort neither loses nor repeats rows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "records/orderings.hpp"

namespace dk {
namespace {

struct FitRow {
  bool fits;
  double score;
  double params_b;
  int id;
};
struct Event {
  std::int64_t time;
  char id;
};
struct Hub {
  bool gguf;
  std::uint64_t downloads;
  int id;
};
struct Bar {
  std::int64_t time;
  int id;
};
struct Root {
  std::string root;
  std::string symbol;
};

// Maps each element through f, in order, so a sorted vector compares as a plain list of ids.
template <class T, class F>
std::vector<int> ids(const std::vector<T>& v, F f) {
  std::vector<int> out;
  out.reserve(v.size());
  for (const auto& x : v) out.push_back(f(x));
  return out;
}

TEST(Orderings, ModelFitRows) {
  std::vector<FitRow> rows{{false, 0, 7, 1}, {true, 0.5, 0, 2}, {false, 0, 3, 3}, {true, 0.9, 0, 4}, {true, 0.5, 99, 5}};
  sort_model_fit_rows(rows);
  // Fitting rows come first, highest score first: 4 at 0.9, then 2 ahead of 5 at the tied 0.5.
  // Rows that don't fit follow by params_b ascending: 3 at 3, then 1 at 7.
  EXPECT_EQ(ids(rows, [](auto& r) { return r.id; }), (std::vector<int>{4, 2, 5, 3, 1}));
}

TEST(Orderings, EventsNewestFirstAreStable) {
  std::vector<Event> events{{5, 'x'}, {9, 'A'}, {9, 'B'}, {1, 'y'}, {-3, 'n'}, {0, 'z'}};
  sort_events_newest_first(events);
  std::string order;
  for (auto& e : events) order += e.id;
  // Newest first with ties kept stable: A and B, both at 9, keep input order, and -3 lands after
  // 0.
  EXPECT_EQ(order, "ABxyzn");
}

TEST(Orderings, HubModelsBarsAndRoots) {
  std::vector<Hub> hub{{false, 900, 1}, {true, 10, 2}, {true, 50, 3}, {false, 1000000, 4}};
  sort_hub_models(hub);
  // gguf rows come first, and each group is ordered by downloads descending: 3 (50), 2 (10), then
  // 4 (1000000), 1 (900).
  EXPECT_EQ(ids(hub, [](auto& h) { return h.id; }), (std::vector<int>{3, 2, 4, 1}));

  std::vector<Bar> bars{{3, 1}, {-1, 2}, {0, 3}, {3, 4}, {2, 5}};
  sort_bars_by_time(bars);
  // Ascending time; ids 1 and 4 tie at 3 and keep input order.
  EXPECT_EQ(ids(bars, [](auto& b) { return b.id; }), (std::vector<int>{2, 3, 5, 1, 4}));

  std::vector<Root> roots{{"ES", "ES.c.0"}, {"MES", "MES.c.0"}, {"E", "E"}, {"NQ", "NQ.c.0"}};
  sort_symbol_roots_longest_first(roots);
  std::string order;
  for (auto& r : roots) order += r.root + " ";
  // Longer roots come first; ES and NQ share length 2 and keep input order.
  EXPECT_EQ(order, "MES ES NQ E ");
}

// Large lists take the merge path; the result must equal std::stable_sort's for a proper ordering.
TEST(Orderings, MergePathMatchesStableSort) {
  std::mt19937 rng(7);
  for (std::size_t n : {21u, 40u, 41u, 100u, 1000u, 4097u}) {
    std::vector<Bar> bars;
    // The fixed seed keeps the inputs the same on each run. Times from -25 to 24 give many ties,
    // so stability is really tested.
    for (std::size_t i = 0; i < n; ++i) bars.push_back({static_cast<std::int64_t>(rng() % 50) - 25, static_cast<int>(i)});
    auto expected = bars;
    std::stable_sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.time < b.time; });
    sort_bars_by_time(bars);
    EXPECT_EQ(ids(bars, [](auto& b) { return b.id; }), ids(expected, [](auto& b) { return b.id; })) << n;
  }
}

// NaN scores make the comparison no strict weak order; the sort must still return every row exactly once.
TEST(Orderings, NaNKeysNeverBreakTheSort) {
  std::mt19937 rng(11);
  for (std::size_t n : {5u, 20u, 21u, 500u, 3000u}) {
    std::vector<FitRow> rows;
    for (std::size_t i = 0; i < n; ++i) {
      double score = rng() % 3 == 0 ? std::nan("") : static_cast<double>(rng() % 100) / 10;
      double params = rng() % 4 == 0 ? std::nan("") : static_cast<double>(rng() % 70);
      rows.push_back({rng() % 2 == 0, score, params, static_cast<int>(i)});
    }
    sort_model_fit_rows(rows);
    std::vector<int> seen = ids(rows, [](auto& r) { return r.id; });
    // Sorted ids equal to 0..n-1 prove every row appears exactly once.
    std::sort(seen.begin(), seen.end());
    for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(seen[i], static_cast<int>(i));
    // Fitting rows still all come first: that part of the comparison is a proper order.
    bool seen_unfit = false;
    for (auto& r : rows) {
      if (!r.fits) seen_unfit = true;
      EXPECT_FALSE(seen_unfit && r.fits);
    }
  }
}

}  // namespace
}  // namespace dk
