/*
 * A console reporter that prints, after the usual table, each "<group>/ours" benchmark beside
 * every other benchmark of the same group, with both throughputs and a time ratio. ReportRuns
 * stores each iteration run's adjusted real time and bytes_per_second counter by name as runs
 * arrive, and Finalize, called once after all runs, pairs them up. run wires this reporter into
 * the benchmark library's initialise, run and shut down sequence, and DK_BENCH_MAIN wraps it in a
 * main.
 */
#pragma once
// A benchmark main that prints, after the usual table, the ratio of each benchmark to its baseline in the same
// run: pairs are named "<name>/ours" and "<name>/<baseline>".
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace dk::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      // Aggregate rows such as means or medians of repetitions are skipped, so each name keeps one
      // iteration result; a later run under the same name overwrites it.
      if (r.run_type != Run::RT_Iteration) continue;
      double per_iter = r.GetAdjustedRealTime();
      auto bytes = r.counters.find("bytes_per_second");
      results_[r.benchmark_name()] = {per_iter, bytes == r.counters.end() ? 0.0 : double(bytes->second)};
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nratios (time of the baseline / time of ours; above 1 means ours is faster)\n");
    for (const auto& [name, ours] : results_) {
      auto slash = name.rfind("/ours");
      if (slash == std::string::npos) continue;
      std::string group = name.substr(0, slash);
      for (const auto& [other, base] : results_) {
        if (other.rfind(group + "/", 0) != 0 || other == name) continue;
        // A missing bytes_per_second counter prints as 0.0 MB/s; for the ratio, a baseline of 30
        // ms against ours at 20 ms prints 1.50.
        std::printf("  %-40s ours %10.1f MB/s  %-14s %10.1f MB/s  ratio %.2f\n", group.c_str(), ours.bytes_per_second / 1e6,
                    other.substr(group.size() + 1).c_str(), base.bytes_per_second / 1e6, base.time / ours.time);
      }
    }
  }

 private:
  struct Result {
    double time;
    double bytes_per_second;
  };
  std::map<std::string, Result> results_;
};

inline int run(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The exit code is 0 whatever the benchmarks did.
  return 0;
}

}  // namespace dk::bench

#define DK_BENCH_MAIN() \
  int main(int argc, char** argv) { return dk::bench::run(argc, argv); }
