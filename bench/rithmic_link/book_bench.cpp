// Applying order-by-order depth to the book: ~1,000 resting orders, 20-row messages of adds, changes and deletes,
// beside the same rows on a plain std::map book (orders and levels in ordered maps keyed by string and price) in
// the same run; and the 200-level payload. Prints ns per row for both and the ratio.
#include <benchmark/benchmark.h>

#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ratio_main.hpp"
#include "rithmic_link/book.hpp"

namespace {

using dk::rithmic::DepthByOrder;

constexpr int kResting = 1'000;
constexpr int kRows = 20;
constexpr int kMessages = 4'096;

struct Workload {
  std::deque<std::string> ids;  // the messages' texts point here
  std::vector<DepthByOrder> messages;
};

// A steady book: each row deletes a resting order, moves one, or adds a new one near the touch, so that the book
// stays near kResting orders on ~100 levels per side.
const Workload& workload() {
  static const Workload w = [] {
    Workload out;
    std::mt19937 rng(7);
    std::vector<int> live;
    int next_id = 0;
    auto price_for = [&](bool ask) {
      const int tick = static_cast<int>(rng() % 100);
      return ask ? 20'000.25 + tick * 0.25 : 20'000.0 - tick * 0.25;
    };
    auto add_row = [&](DepthByOrder& m, int id, int update_type) {
      out.ids.push_back(std::to_string(6'500'000'000'000LL + id));
      m.exchange_order_id.push_back(std::string_view(out.ids.back()));
      m.update_type.push_back(update_type);
      const bool ask = id % 2 == 1;
      m.transaction_type.push_back(ask ? 2 : 1);
      m.depth_price.push_back(price_for(ask));
      m.depth_size.push_back(1 + static_cast<int>(rng() % 9));
    };
    DepthByOrder warm;
    for (; next_id < kResting; ++next_id) {
      add_row(warm, next_id, 1);
      live.push_back(next_id);
    }
    out.messages.push_back(std::move(warm));
    for (int m = 0; m < kMessages; ++m) {
      DepthByOrder msg;
      for (int r = 0; r < kRows; ++r) {
        const unsigned pick = rng() % 3;
        const std::size_t at = rng() % live.size();
        if (pick == 0) {
          add_row(msg, live[at], 3);
          live[at] = next_id;
          add_row(msg, next_id++, 1);
          ++r;
        } else {
          add_row(msg, live[at], 2);
        }
      }
      out.messages.push_back(std::move(msg));
    }
    return out;
  }();
  return w;
}

// The baseline: the same rules on ordered maps only.
struct MapBook {
  struct Order {
    std::int64_t key;
    double size;
    bool ask;
  };
  std::map<std::string, Order, std::less<>> orders;
  std::map<std::int64_t, double> bids, asks;

  void level(bool ask, std::int64_t key, double delta, bool create) {
    auto& side = ask ? asks : bids;
    auto it = side.find(key);
    if (it == side.end()) {
      if (!create) return;
      it = side.emplace(key, 0.0).first;
    }
    it->second += delta;
    if (!(it->second > 1e-9)) side.erase(it);
  }
  void apply(const DepthByOrder& m) {
    for (std::size_t i = 0; i < m.exchange_order_id.size(); ++i) {
      const std::string_view id = m.exchange_order_id[i].view();
      auto it = orders.find(id);
      if (m.update_type[i] == 3) {
        if (it != orders.end()) {
          level(it->second.ask, it->second.key, -it->second.size, false);
          orders.erase(it);
        }
        continue;
      }
      if (it != orders.end()) level(it->second.ask, it->second.key, -it->second.size, false);
      const Order o{dk::rithmic_price_key(m.depth_price[i]), double(m.depth_size[i]), m.transaction_type[i] != 1};
      if (it != orders.end()) {
        it->second = o;
      } else {
        orders.emplace(std::string(id), o);
      }
      level(o.ask, o.key, o.size, true);
    }
  }
};

void BM_apply_ours(benchmark::State& state) {
  const Workload& w = workload();
  dk::MarketByOrderBook book;
  dk::rithmic_apply_depth_update(book, w.messages[0]);
  std::size_t next = 1, rows = 0;
  for (auto _ : state) {
    const DepthByOrder& m = w.messages[next];
    dk::rithmic_apply_depth_update(book, m);
    rows += m.exchange_order_id.size();
    if (++next == w.messages.size()) {
      // The sequence is not circular: start again from the warm book, untimed.
      state.PauseTiming();
      book = dk::MarketByOrderBook{};
      dk::rithmic_apply_depth_update(book, w.messages[0]);
      next = 1;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(rows));
  state.counters["ns_per_row"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate |
                                                                                   benchmark::Counter::kInvert);
  state.counters["resting"] = static_cast<double>(book.orders.size());
}

void BM_apply_map(benchmark::State& state) {
  const Workload& w = workload();
  MapBook book;
  book.apply(w.messages[0]);
  std::size_t next = 1, rows = 0;
  for (auto _ : state) {
    const DepthByOrder& m = w.messages[next];
    book.apply(m);
    rows += m.exchange_order_id.size();
    if (++next == w.messages.size()) {
      state.PauseTiming();
      book = MapBook{};
      book.apply(w.messages[0]);
      next = 1;
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(rows));
  state.counters["ns_per_row"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate |
                                                                                   benchmark::Counter::kInvert);
  state.counters["resting"] = static_cast<double>(book.orders.size());
}

void BM_levels_200(benchmark::State& state) {
  const Workload& w = workload();
  dk::MarketByOrderBook book;
  for (const auto& m : w.messages) dk::rithmic_apply_depth_update(book, m);
  for (auto _ : state) {
    auto levels = dk::rithmic_book_levels(book, 200);
    benchmark::DoNotOptimize(levels);
  }
}

}  // namespace

BENCHMARK(BM_apply_ours)->Name("book_apply/ours");
BENCHMARK(BM_apply_map)->Name("book_apply/std_map");
BENCHMARK(BM_levels_200)->Name("book_levels_200");

DK_BENCH_MAIN()
