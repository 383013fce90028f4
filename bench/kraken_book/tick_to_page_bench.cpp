// Tick to page: from the feed fake writing a v2 book message to the "kraken-book" event leaving the application
// handle, for the charted pair's spot session with the frame throttle off, over 10,000 messages at about 1,000 a
// second; p50 and p99 beside the same messages received by a bare WebSocket client (the transport's own share).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/ws_server.hpp"
#include "framework/app_handle.hpp"
#include "kraken_book/book_options.hpp"
#include "kraken_book/commands.hpp"
#include "net/ws_client.hpp"
#include "ratio_main.hpp"
#include "runtime/runtime.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
// Ten thousand updates follow one snapshot, so both clients expect kMessages + 1 text frames,
// indexed 0 for the snapshot through kMessages.
constexpr int kMessages = 10'000;

// Update i sets the bid's quantity to i, and by_update reads that number back out of the page's
// frame to tell which update the frame first showed.
std::string update(int i) {
  return R"({"channel":"book","type":"update","data":[{"symbol":"BTC/USD","bids":[{"price":100.0,"qty":)" +
         std::to_string(i) + R"(}],"asks":[],"checksum":1,"timestamp":"2024-05-01T12:00:00.123456Z"}]})";
}

// The snapshot, then one update a millisecond; update i sets the best bid's size to i.
std::vector<dk::fakes::WsStep> feed_steps() {
  using dk::fakes::WsStep;
  // The snapshot's bid size of 0.5 reads back as index 0, which by_update rejects, so it is never
  // taken for an update.
  std::vector<WsStep> steps{
      WsStep::text(R"({"channel":"book","type":"snapshot","data":[{"symbol":"BTC/USD","bids":[{"price":100.0,"qty":0.5}],)"
                   R"("asks":[{"price":101.0,"qty":1}]}]})")};
  for (int i = 1; i <= kMessages; ++i) {
    // A 1 ms sleep before each update gives the pace of about 1,000 messages a second.
    steps.push_back(WsStep::sleep(1ms));
    steps.push_back(WsStep::text(update(i)));
  }
  steps.push_back(WsStep::hang());
  return steps;
}

class TimingApp : public dk::AppHandle {
 public:
  explicit TimingApp(std::filesystem::path folder) : folder_(std::move(folder)) {}
  // The time is taken first, before the filter and the lock, so waiting on the mutex is not added
  // to the latency.
  void emit(std::string_view event, std::string payload) override {
    const Clock::time_point now = Clock::now();
    if (event != "kraken-book") return;
    // count() and by_update() read frames_ under the same mutex, so emit may run on another thread
    // while the benchmark polls.
    std::lock_guard lock(mu_);
    frames_.push_back({now, std::move(payload)});
  }
  dk::Result<std::filesystem::path> folder(dk::Folder) override { return folder_; }
  std::size_t count() {
    std::lock_guard lock(mu_);
    return frames_.size();
  }
  // The emission time of the frame that first showed update i (index i).
  std::vector<Clock::time_point> by_update() {
    std::lock_guard lock(mu_);
    std::vector<Clock::time_point> out(kMessages + 1);
    for (const auto& [at, payload] : frames_) {
      // Only the first "size": in a payload is read; the 7 skipped characters are that key, and
      // the number after it is truncated, so "size":42, gives 42.
      const std::size_t from = payload.find(R"("size":)");
      if (from == std::string::npos) continue;
      const int i = static_cast<int>(std::stod(payload.substr(from + 7)));
      // Only the earliest frame showing update i is kept, out-of-range numbers are dropped, and a
      // default time point marks an update never shown.
      if (i >= 1 && i <= kMessages && out[static_cast<std::size_t>(i)] == Clock::time_point{}) {
        out[static_cast<std::size_t>(i)] = at;
      }
    }
    return out;
  }

 private:
  std::filesystem::path folder_;
  std::mutex mu_;
  std::vector<std::pair<Clock::time_point, std::string>> frames_;
};

void report(benchmark::State& state, const std::vector<Clock::time_point>& sent,
            const std::vector<Clock::time_point>& seen) {
  std::vector<double> micros;
  // The count starts at 1, so the snapshot is never measured, and stops at sent.size() if fewer
  // texts were sent; updates never shown are skipped.
  for (int i = 1; i <= kMessages && static_cast<std::size_t>(i) < sent.size(); ++i) {
    if (seen[static_cast<std::size_t>(i)] == Clock::time_point{}) continue;
    micros.push_back(std::chrono::duration<double, std::micro>(seen[static_cast<std::size_t>(i)] - sent[static_cast<std::size_t>(i)]).count());
  }
  std::sort(micros.begin(), micros.end());
  if (micros.empty()) {
    state.SkipWithError("no message arrived");
    return;
  }
  // Percentiles are taken by index in the sorted list: with 10,000 samples, p50 is micros[5000]
  // and p99 is micros[9900].
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.counters["measured"] = static_cast<double>(micros.size());
}

void BM_TickToPage_Ours(benchmark::State& state) {
  for (auto _ : state) {
    // The folder is named by process id, created fresh in each iteration and removed at its end.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kraken-tick-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    dk::fakes::WsServer spot;
    dk::fakes::WsScript script;
    // The script waits for two text frames from the client before feeding; receive_all sends
    // "subscribe" twice to match.
    script.steps.push_back(dk::fakes::WsStep::wait_for(dk::fakes::FrameKind::text, 2));
    for (auto& step : feed_steps()) script.steps.push_back(std::move(step));
    spot.push(script);
    dk::Context ctx;
    dk::KrakenBookOptions options;
    options.spot_url = spot.url("/v2");
    options.frame_interval = 0ms;  // throttle off
    // An hour is far longer than the roughly 10-second feed, so no column interval elapses during
    // the run.
    options.column_interval = std::chrono::hours(1);
    dk::set_kraken_book_options(ctx, options);
    TimingApp app(folder);
    dk::kraken_start_book(ctx, app, "BTC/USD");
    // Polls every 10 ms until one frame per message, snapshot included, has been emitted, or until
    // 60 seconds have passed.
    const Clock::time_point limit = Clock::now() + 60s;
    while (app.count() < kMessages + 1 && Clock::now() < limit) std::this_thread::sleep_for(10ms);
    // Index i of the server's send times is paired with index i of the first emissions, both
    // counting the snapshot as 0.
    report(state, spot.texts_sent(), app.by_update());
    // The book is shut down before its folder is removed, so nothing is left working in it.
    dk::kraken_book_shutdown(ctx);
    std::filesystem::remove_all(folder);
  }
}
// A single iteration: one run of 10,000 messages is the sample, and the percentiles come from its
// counters, not from the benchmark's time.
BENCHMARK(BM_TickToPage_Ours)->Name("tick_to_page/ours")->Iterations(1)->Unit(benchmark::kMillisecond);

dk::Task<void> receive_all(std::string url, std::vector<Clock::time_point>& seen) {
  dk::WsOptions options;
  dk::Result<dk::WsClient> client = co_await dk::WsClient::connect(std::move(url), std::move(options));
  // A failed connection leaves every entry of seen at its default, so report skips the run with
  // "no message arrived".
  if (!client) co_return;
  (void)co_await client->send_text("subscribe");
  (void)co_await client->send_text("subscribe");
  // Receives the snapshot at index 0 and then each update; an error, a close or a non-text frame
  // ends the loop early, leaving the rest unseen.
  for (int i = 0; i <= kMessages; ++i) {
    dk::Result<std::optional<dk::WsMessage>> message = co_await client->receive();
    if (!message || !*message || (*message)->kind != dk::WsKind::text) co_return;
    seen[static_cast<std::size_t>(i)] = Clock::now();
  }
}

void BM_TickToPage_BareClient(benchmark::State& state) {
  for (auto _ : state) {
    dk::fakes::WsServer spot;
    dk::fakes::WsScript script;
    script.steps.push_back(dk::fakes::WsStep::wait_for(dk::fakes::FrameKind::text, 2));
    for (auto& step : feed_steps()) script.steps.push_back(std::move(step));
    spot.push(script);
    std::vector<Clock::time_point> seen(kMessages + 1);
    // block_on runs the client coroutine to completion on this thread before the report reads
    // seen.
    dk::block_on(receive_all(spot.url("/v2"), seen));
    report(state, spot.texts_sent(), seen);
  }
}
BENCHMARK(BM_TickToPage_BareClient)->Name("tick_to_page/bare_client")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

DK_BENCH_MAIN()
