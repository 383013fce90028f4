// Peek + decode of the ticker plant's hot updates, beside libprotobuf-lite parsing the same bytes. Prints ns per
// message for both, the ratio (lite / ours, above 1 means faster than lite) and heap allocations per message.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <new>
#include <string>

#include "rithmic/messages.hpp"
#include "rithmic_lite.pb.h"

namespace {

// Counts every call of the replaced global operator new in the process, including calls made by
// the benchmark library itself. Relaxed ordering is enough, since only the running total is read.
std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // A zero-byte request is raised to 1 because malloc(0) may return null, which would wrongly
  // throw bad_alloc.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Both deletes free with free(), matching the malloc above.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace dk::rithmic;

// Entry i carries id 6532001234567 + 7919 * i. Every third entry has update type 3 and the rest 1;
// transaction type alternates 1, 2; and each price sits 0.25 above the last, from 21000.25. A
// deque never moves its elements on push_back, so the views taken from earlier ids stay valid as
// more are added.
std::string depth_frame(int entries) {
  static std::deque<std::string> ids;  // the frame's texts must stay where they are
  DepthByOrder msg;
  msg.symbol = "NQZ5";
  msg.exchange = "CME";
  msg.sequence_number = 918273645;
  msg.ssboe = 1'765'000'000;
  msg.usecs = 123456;
  msg.source_ssboe = 1'765'000'000;
  msg.source_usecs = 123400;
  msg.source_nsecs = 123400789;
  msg.template_id = DepthByOrder::kTemplateId;
  for (int i = 0; i < entries; ++i) {
    ids.push_back(std::to_string(6'532'001'234'567LL + i * 7919));
    msg.exchange_order_id.push_back(std::string_view(ids.back()));
    msg.update_type.push_back(i % 3 == 0 ? 3 : 1);
    msg.transaction_type.push_back(i % 2 + 1);
    msg.depth_order_priority.push_back(7'000'000'000'000ULL + i);
    msg.depth_price.push_back(21000.25 + 0.25 * i);
    msg.depth_size.push_back(1 + i % 9);
  }
  return encode(msg);
}

std::string best_bid_offer_frame() {
  BestBidOffer msg;
  msg.bid_price = 21000.25;
  msg.ask_price = 21000.50;
  msg.bid_size = 12;
  msg.ask_size = 7;
  msg.symbol = "NQZ5";
  msg.exchange = "CME";
  msg.presence_bits = 3;
  msg.ssboe = 1'765'000'000;
  msg.usecs = 654321;
  msg.bid_orders = 5;
  msg.ask_orders = 3;
  msg.template_id = BestBidOffer::kTemplateId;
  return encode(msg);
}

std::string last_trade_frame() {
  LastTrade msg;
  msg.trade_price = 21000.5;
  msg.net_change = -12.25;
  msg.volume = 412345;
  msg.percent_change = -0.058;
  msg.trade_size = 2;
  msg.vwap = 21010.75;
  msg.symbol = "NQZ5";
  msg.exchange = "CME";
  msg.aggressor = 1;
  msg.presence_bits = 7;
  msg.exchange_order_id = "6532001234567";
  msg.ssboe = 1'765'000'000;
  msg.usecs = 654321;
  msg.source_ssboe = 1'765'000'000;
  msg.source_usecs = 654000;
  msg.source_nsecs = 654000123;
  msg.template_id = LastTrade::kTemplateId;
  return encode(msg);
}

// Ours: peek the template id, then decode in place into a message whose lists keep their capacity.
template <class Msg>
void ours(benchmark::State& state, const std::string& frame) {
  // msg is declared outside the loop, so its lists keep their capacity from one decode to the
  // next.
  Msg msg;
  const std::uint64_t before = g_allocations.load();
  for (auto _ : state) {
    const auto id = peek_template_id(frame);
    // The peek runs inside the loop, so its cost is part of each timed message.
    if (!id || *id != Msg::kTemplateId) state.SkipWithError("peek failed");
    if (!decode_into(frame, msg)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(msg);
  }
  // Allocations over the whole loop divided by iterations: 1,000 allocations over 1,000,000
  // iterations reads 0.001.
  state.counters["allocs_per_msg"] = static_cast<double>(g_allocations.load() - before) /
                                     static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

// Baseline: the generated lite class parsing the same bytes into a reused message.
template <class Lite>
void lite(benchmark::State& state, const std::string& frame) {
  // Also reused across iterations, the same treatment our message gets.
  Lite msg;
  const std::uint64_t before = g_allocations.load();
  for (auto _ : state) {
    if (!msg.ParseFromString(frame)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(msg);
  }
  state.counters["allocs_per_msg"] = static_cast<double>(g_allocations.load() - before) /
                                     static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
}

// The lambdas capture frame by value, so each benchmark owns its bytes after the temporaries in
// main are gone. The "/ours" and "/lite" suffixes are what the reporter splits on.
void register_pair(const std::string& name, const std::string& frame, auto ours_fn, auto lite_fn) {
  benchmark::RegisterBenchmark((name + "/ours").c_str(), [=](benchmark::State& s) { ours_fn(s, frame); });
  benchmark::RegisterBenchmark((name + "/lite").c_str(), [=](benchmark::State& s) { lite_fn(s, frame); });
}

// Prints the usual table, then ns per message of each pair side by side with the ratio (fastest repetitions).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // Only iteration runs count; aggregates are left out. The name is split at its last slash, so
    // "DepthByOrder/10/ours" files the time under group "DepthByOrder/10", side "ours". When a
    // side is seen again, the smaller time is kept.
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      const std::string name = run.benchmark_name();
      const auto slash = name.rfind('/');
      // The fastest repetition: the least disturbed by whatever else the machine runs.
      auto [it, fresh] = times_[name.substr(0, slash)].try_emplace(name.substr(slash + 1), run.GetAdjustedRealTime());
      if (!fresh) it->second = std::min(it->second, run.GetAdjustedRealTime());
    }
  }
  // Groups missing either side are left out of the table. The ratio is lite over ours: ours at 50
  // ns and lite at 150 ns prints 3.00.
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-22s %12s %12s %8s\n", "message", "ours ns", "lite ns", "ratio");
    for (const auto& [name, sides] : times_) {
      if (!sides.contains("ours") || !sides.contains("lite")) continue;
      std::printf("%-22s %12.1f %12.1f %8.2f\n", name.c_str(), sides.at("ours"), sides.at("lite"),
                  sides.at("lite") / sides.at("ours"));
    }
  }

 private:
  // Group name, then side name, then the fastest time; the ordered maps print the groups
  // alphabetically.
  std::map<std::string, std::map<std::string, double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // Every frame is encoded here, once, before any timing; depth is measured at 1, 10 and 50
  // entries.
  for (int entries : {1, 10, 50}) {
    register_pair("DepthByOrder/" + std::to_string(entries), depth_frame(entries), ours<DepthByOrder>,
                  lite<rithmic_lite::DepthByOrder>);
  }
  register_pair("BestBidOffer", best_bid_offer_frame(), ours<BestBidOffer>, lite<rithmic_lite::BestBidOffer>);
  register_pair("LastTrade", last_trade_frame(), ours<LastTrade>, lite<rithmic_lite::LastTrade>);

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
