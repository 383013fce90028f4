// The live session's work per record (DBN framing, the trade view, mapping the instrument back to a page symbol, the
// fold into the one-minute bars, the 40 ms throttle and the hand-off of a trade print) on trades of 10 symbols,
// against the bare decode of the same bytes (framing and the trade view only). Reports records per second and the
// heap allocations per record (goal: none).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "marketdata/dbn_decoder.hpp"
#include "marketdata/dbn_records.hpp"
#include "marketdata/live_bars.hpp"
#include "marketdata/live_records.hpp"
#include "ratio_main.hpp"

namespace {

// Incremented by every call to the replacement operator new below, from any thread; frees are not
// counted, so a benchmark reads it before and after the span it measures.
std::atomic<std::uint64_t> g_allocations{0};

// Out of line, so that the compiler does not pair a std::string's inlined free with its operator new.
[[gnu::noinline]] void release(void* p) noexcept { std::free(p); }

}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // A zero-byte request is served as one byte so that malloc still returns a distinct pointer;
  // failure throws bad_alloc.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Both delete forms free through release, matching the malloc above.
void operator delete(void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }

namespace {

constexpr std::size_t kTrades = 200'000;
constexpr std::size_t kSymbols = 10;
constexpr std::size_t kChunk = 64 * 1024;

template <class T>
void put(std::string& out, T v) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.append(b, sizeof(T));
}

std::string fixed(const std::string& text, std::size_t width) {
  std::string out = text;
  out.resize(width, '\0');
  return out;
}

void header(std::string& s, std::size_t bytes, std::uint8_t rtype, std::uint32_t instrument, std::uint64_t ts) {
  // The length byte counts 4-byte units: 176 bytes becomes 44 for a mapping record, 48 becomes 12
  // for a trade.
  put<std::uint8_t>(s, static_cast<std::uint8_t>(bytes / 4));
  put<std::uint8_t>(s, rtype);
  put<std::uint16_t>(s, 1);
  put<std::uint32_t>(s, instrument);
  put<std::uint64_t>(s, ts);
}

// i = 0 gives SA.v.0, and i up to 9 gives letters A to J.
std::string symbol(std::size_t i) { return "S" + std::string(1, static_cast<char>('A' + i)) + ".v.0"; }

// A DBN v3 session: metadata, one mapping per symbol, then trades cycling over the symbols one millisecond apart.
const std::string& session() {
  static const std::string bytes = [] {
    std::string s = "DBN";
    s.push_back(3);
    put<std::uint32_t>(s, 104);
    s.append(104, '\0');
    for (std::size_t i = 0; i < kSymbols; ++i) {
      // Each mapping record is 176 bytes: the 16-byte header, two one-byte fields each followed by
      // a 71-byte NUL-padded symbol, and two 8-byte values. Instrument ids run 100 to 109.
      header(s, 176, 0x16, static_cast<std::uint32_t>(100 + i), 0);
      put<std::uint8_t>(s, 3);
      s += fixed(symbol(i), 71);
      put<std::uint8_t>(s, 1);
      // The second symbol is the first two characters plus Z5, for example SAZ5.
      s += fixed(symbol(i).substr(0, 2) + "Z5", 71);
      put<std::uint64_t>(s, 0);
      put<std::uint64_t>(s, ~std::uint64_t{0});
    }
    for (std::size_t i = 0; i < kTrades; ++i) {
      const std::uint64_t ts = 1'700'000'000'000'000'000u + i * 1'000'000u;
      // Trade i goes to instrument 100 + i % 10 and is 1,000,000 ns after trade i - 1.
      header(s, 48, 0, static_cast<std::uint32_t>(100 + i % kSymbols), ts);
      // Each trade is 48 bytes: 16 of header, then 8, 4, 2, 1, 1, 8, 4 and 4.
      put<std::int64_t>(s, 4'512'250'000'000 + static_cast<std::int64_t>(i % 97) * 250'000'000);
      put<std::uint32_t>(s, 1 + i % 7);
      s += "TB";
      put<std::uint8_t>(s, 0x81);
      put<std::uint8_t>(s, 0);
      put<std::uint64_t>(s, ts + 1000);
      put<std::int32_t>(s, 0);
      put<std::uint32_t>(s, static_cast<std::uint32_t>(i));
    }
    return s;
  }();
  return bytes;
}

// The same ten names, in order, that the mapping records carry as their first symbol.
std::vector<std::string> page() {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < kSymbols; ++i) out.push_back(symbol(i));
  return out;
}

void feed(benchmark::State& state, dk::DbnDecoder& decoder) {
  const std::string& bytes = session();
  // 9,601,872 bytes (112 + 10 × 176 + 200,000 × 48) go in 64 KiB pieces, so records cross piece
  // boundaries.
  for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
    if (!decoder.feed(std::string_view(bytes).substr(at, kChunk))) state.SkipWithError("decode failed");
  }
  if (!decoder.finish()) state.SkipWithError("decode incomplete");
}

void BM_live_ours(benchmark::State& state) {
  std::uint64_t allocations = 0;
  std::uint64_t emitted = 0;
  for (auto _ : state) {
    // Building the bars, the records and the decoder is kept out of the timing and out of the
    // allocation count, which starts only after they exist.
    state.PauseTiming();
    auto bars = std::make_unique<dk::LiveBars>();
    dk::LiveRecords records(page(), 0, *bars, [] { return std::chrono::steady_clock::now(); },
                            [&emitted](const dk::TradePrint& t) { emitted += t.symbol.size(); });
    dk::DbnDecoder decoder([&records](std::string_view record) -> dk::Result<void> {
      records.on_record(record);
      return {};
    });
    const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
    state.ResumeTiming();
    feed(state, decoder);
    state.PauseTiming();
    // Only allocations made while feeding are added, so the per-record figure covers decoding and
    // whatever on_record does.
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    if (bars->symbol_count() != kSymbols) state.SkipWithError("not every symbol was folded");
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(emitted);
  // Mapping records count too: 200,010 records per iteration, and kIsRate divides the total by the
  // measured time.
  const double records = static_cast<double>(state.iterations()) * (kTrades + kSymbols);
  state.counters["records_per_second"] = benchmark::Counter(records, benchmark::Counter::kIsRate);
  state.counters["allocations_per_record"] = static_cast<double>(allocations) / records;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * session().size()));
}

void BM_live_decode_only(benchmark::State& state) {
  std::uint64_t allocations = 0;
  std::uint64_t sizes = 0;
  for (auto _ : state) {
    dk::DbnDecoder decoder([&sizes](std::string_view record) -> dk::Result<void> {
      // Only records for which the reader succeeds and yields a value add their size.
      if (auto t = dk::dbn_read_trade(record); t && *t) sizes += (*t)->size;
      return {};
    });
    // Nothing is paused here, so building the decoder is timed, but its allocations fall before
    // the count starts.
    const std::uint64_t before = g_allocations.load(std::memory_order_relaxed);
    feed(state, decoder);
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
  }
  benchmark::DoNotOptimize(sizes);
  const double records = static_cast<double>(state.iterations()) * (kTrades + kSymbols);
  state.counters["records_per_second"] = benchmark::Counter(records, benchmark::Counter::kIsRate);
  state.counters["allocations_per_record"] = static_cast<double>(allocations) / records;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * session().size()));
}

BENCHMARK(BM_live_ours)->Name("live_trades_10_symbols/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_live_decode_only)->Name("live_trades_10_symbols/decode_only")->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return dk::bench::run(argc, argv); }
