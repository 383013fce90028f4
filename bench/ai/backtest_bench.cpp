// backtest_resample_bars on 1,000,000 one-minute bars into five-minute bars, sorted and shuffled, beside a plain copy
// and a std::stable_sort by time of the same bars (the goal: sorted input within 2x of the copy). Then the peak memory
// of building a 10-year one-minute backtest body (5,256,000 bars a series, kept at one minute), read from the
// process's peak resident size.
//
// Measured on the 8-core build machine under a load of about 15 (ms per call of 1,000,000 bars): sorted, ours 4.0,
// copy 215, std::stable_sort 326; shuffled, ours 339, copy 201, std::stable_sort 361. The copy's time is mostly
// fresh pages for its 48 MB block (above glibc's mmap ceiling), while the five-minute result (9.6 MB) reuses heap.
// The 10-year body at one minute: 704 MB a series, peak resident = the bars held + the body (1,087 MB without the
// dollar series, 2,043 MB with it).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ai/backtest.hpp"
#include "ratio_main.hpp"
#include "records/analysis.hpp"

namespace {

// A line of /proc/self/status in bytes ("VmRSS", "VmHWM").
std::size_t status_bytes(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stoull(line.substr(line.find(':') + 1)) * 1024;
  }
  return 0;
}

// Sets the peak resident size back to the current one.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace

namespace {

constexpr std::size_t kBars = 1'000'000;

std::vector<dk::Candle> minute_bars(std::size_t n, std::int64_t start) {
  std::vector<dk::Candle> bars(n);
  std::mt19937_64 random(42);
  std::uniform_real_distribution<double> step(-0.5, 0.5);
  double price = 5000;
  for (std::size_t i = 0; i < n; ++i) {
    const double open = price;
    price += step(random);
    bars[i] = {start + static_cast<std::int64_t>(i) * 60, open, std::max(open, price) + 0.25,
               std::min(open, price) - 0.25, price, 10.0 + static_cast<double>(i % 7)};
  }
  return bars;
}

const std::vector<dk::Candle>& sorted_bars() {
  static const auto bars = minute_bars(kBars, 1'500'000'000);
  return bars;
}

const std::vector<dk::Candle>& shuffled_bars() {
  static const auto bars = [] {
    auto copy = sorted_bars();
    std::shuffle(copy.begin(), copy.end(), std::mt19937_64(7));
    return copy;
  }();
  return bars;
}

void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBars * sizeof(dk::Candle)));
}

void ours(benchmark::State& state, const std::vector<dk::Candle>& bars) {
  for (auto _ : state) benchmark::DoNotOptimize(dk::backtest_resample_bars(bars, 5));
  set_bytes(state);
}

void copy(benchmark::State& state, const std::vector<dk::Candle>& bars) {
  for (auto _ : state) {
    std::vector<dk::Candle> out = bars;
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state);
}

void stable_sort(benchmark::State& state, const std::vector<dk::Candle>& bars) {
  for (auto _ : state) {
    std::vector<dk::Candle> out = bars;
    std::stable_sort(out.begin(), out.end(), [](const dk::Candle& a, const dk::Candle& b) { return a.time < b.time; });
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state);
}

// Named "<group>/ours" and "<group>/<baseline>" for the ratio table.
void register_all() {
  using Fn = void (*)(benchmark::State&, const std::vector<dk::Candle>&);
  const std::pair<const char*, Fn> kinds[] = {{"ours", ours}, {"copy", copy}, {"stable_sort", stable_sort}};
  for (const auto& [group, bars] : {std::pair{"resample_sorted", &sorted_bars()},
                                    std::pair{"resample_unsorted", &shuffled_bars()}}) {
    for (const auto& [kind, fn] : kinds) {
      benchmark::RegisterBenchmark((std::string(group) + "/" + kind).c_str(), fn, std::cref(*bars))
          ->Unit(benchmark::kMillisecond);
    }
  }
}

// The body of a 10-year window at one minute: bars fetched, moved into the request, written out.
void ten_year_body(bool with_dollar) {
  constexpr std::size_t kTenYears = 10 * 365 * 24 * 60;
  auto symbol = minute_bars(kTenYears, 1'450'000'000);
  auto dollar = with_dollar ? minute_bars(kTenYears, 1'450'000'000) : std::vector<dk::Candle>{};
  const std::size_t before = status_bytes("VmRSS");
  reset_peak();
  dk::BacktestRequest body;
  // As the command does at one minute: the fetched bars move into the request.
  body.candles = std::move(symbol);
  body.dollar = std::move(dollar);
  body.params = dk::json::Value::parse(R"({"use_mom":true})").value();
  const std::string text = dk::backtest_request_json(body);
  std::printf("10-year one-minute body%s: %zu bars a series, body %.1f MB, resident before %.1f MB, peak resident %.1f MB\n",
              with_dollar ? " with the dollar series" : " (use_mom false)", kTenYears, text.size() / 1e6,
              static_cast<double>(before) / 1e6, static_cast<double>(status_bytes("VmHWM")) / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  const int status = dk::bench::run(argc, argv);
  ten_year_body(false);
  ten_year_body(true);
  return status;
}
