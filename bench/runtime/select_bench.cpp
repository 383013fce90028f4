// What select() costs on a stream loop's hot path: values handed from a producer task to a consumer through a
// channel, received by a select over the channel and a heartbeat interval ("ours") beside a plain receive
// ("plain_recv") in the same run.
#include <benchmark/benchmark.h>

#include <chrono>

#include "ratio_main.hpp"
#include "runtime/channel.hpp"
#include "runtime/interval.hpp"
#include "runtime/runtime.hpp"
#include "runtime/select.hpp"

namespace dk {
namespace {

constexpr int kValues = 20000;

Task<void> produce(Channel<int>& channel) {
  for (int i = 0; i < kValues; ++i) (void)co_await channel.send(i);
  channel.close();
}

Task<long> consume_with_select(Channel<int>& channel) {
  Interval heartbeat(std::chrono::hours(1));
  (void)co_await heartbeat.tick();  // the immediate first tick; the next one is an hour away
  long sum = 0;
  for (;;) {
    auto got = co_await select(channel.recv(), heartbeat.tick());
    if (got.index() != 0) continue;
    const std::optional<int> value = std::get<0>(got);
    if (!value) break;
    sum += *value;
  }
  co_return sum;
}

Task<long> consume_plain(Channel<int>& channel) {
  long sum = 0;
  while (const std::optional<int> value = co_await channel.recv()) sum += *value;
  co_return sum;
}

template <Task<long> (*Consume)(Channel<int>&)>
void handoff(benchmark::State& state) {
  for (auto _ : state) {
    Channel<int> channel(64);
    const TaskHandle producer = spawn(produce(channel));
    benchmark::DoNotOptimize(block_on(Consume(channel)));
    producer.wait();
  }
  state.SetItemsProcessed(state.iterations() * kValues);
  state.SetBytesProcessed(state.iterations() * kValues * static_cast<long>(sizeof(int)));
}

BENCHMARK(handoff<consume_with_select>)->Name("channel_handoff/ours")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(handoff<consume_plain>)->Name("channel_handoff/plain_recv")->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace dk

DK_BENCH_MAIN()
