// Decompressed OHLCV records decoded into Candles in 64 KiB chunks, against a plain memcpy-into-structs loop over
// the same bytes (the floor any decoder has to pay), and zstd's own rate on the compressed reply. Goal: at least
// 1 GB/s for ours.
#include <benchmark/benchmark.h>
#include <zstd.h>

#include <cstring>
#include <string>
#include <vector>

#include "marketdata/dbn_decoder.hpp"
#include "marketdata/dbn_records.hpp"
#include "marketdata/zstd_stream.hpp"
#include "ratio_main.hpp"

namespace {

constexpr std::size_t kRecords = 200'000;
constexpr std::size_t kChunk = 64 * 1024;

template <class T>
void put(std::string& out, T v) {
  // Copies the value's bytes in host byte order, so the stream's layout follows the machine's
  // endianness.
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.append(b, sizeof(T));
}

// A DBN v3 stream: a 104-byte metadata block (skipped by its length) and kRecords one-minute bars.
const std::string& reply() {
  static const std::string bytes = [] {
    std::string s = "DBN";
    s.push_back(3);
    // Version byte 3, then the metadata length; with the 4-byte prefix and length field the
    // records start at byte 8 + 104 = 112.
    put<std::uint32_t>(s, 104);
    s.append(104, '\0');
    for (std::size_t i = 0; i < kRecords; ++i) {
      // The length byte counts 4-byte units: 14 × 4 = 56, the size of each record written below.
      put<std::uint8_t>(s, 14);
      put<std::uint8_t>(s, 0x21);
      put<std::uint16_t>(s, 1);
      put<std::uint32_t>(s, 5482);
      put<std::uint64_t>(s, 1'700'000'000'000'000'000u + i * 60'000'000'000u);
      for (int k = 0; k < 4; ++k) put<std::int64_t>(s, 4'512'250'000'000 + static_cast<std::int64_t>(i % 97) * 250'000'000);
      put<std::uint64_t>(s, 100 + i % 13);
    }
    return s;
  }();
  return bytes;
}

const std::string& compressed() {
  static const std::string z = [] {
    const std::string& raw = reply();
    std::string out(ZSTD_compressBound(raw.size()), '\0');
    // Compressed at level 3 into a buffer of the worst-case bound, then cut to the size
    // ZSTD_compress returns.
    out.resize(ZSTD_compress(out.data(), out.size(), raw.data(), raw.size(), 3));
    return out;
  }();
  return z;
}

void BM_decode_ours(benchmark::State& state) {
  const std::string& bytes = reply();
  std::vector<dk::Candle> bars;
  // Reserved once; clear keeps the capacity, so iterations after the first do not grow the vector.
  bars.reserve(kRecords);
  for (auto _ : state) {
    bars.clear();
    dk::DbnDecoder decoder([&](std::string_view record) -> dk::Result<void> {
      auto bar = dk::dbn_read_ohlcv_candle(record);
      // A read error stops the feed; a record that yields no candle is skipped, and the size check
      // after finish reports any shortfall.
      if (!bar) return dk::fail(bar.error());
      if (*bar) bars.push_back(**bar);
      return {};
    });
    // The reply is 11,200,112 bytes, cut into 171 pieces with a last one of 58,992 bytes; the
    // first piece ends 16 bytes into record 1,168 (112 + 1,168 × 56 = 65,520), so the decoder must
    // carry partial records across feeds.
    for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
      if (!decoder.feed(std::string_view(bytes).substr(at, kChunk))) state.SkipWithError("decode failed");
    }
    if (!decoder.finish() || bars.size() != kRecords) state.SkipWithError("decode incomplete");
    benchmark::DoNotOptimize(bars.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

struct RawOhlcv {
  std::uint8_t length;
  std::uint8_t rtype;
  std::uint16_t publisher;
  std::uint32_t instrument;
  std::uint64_t ts_event;
  std::int64_t open, high, low, close;
  std::uint64_t volume;
};
// Every field sits on its natural alignment with no padding, so one memcpy fills a struct from one
// 56-byte record.
static_assert(sizeof(RawOhlcv) == 56);

void BM_decode_memcpy(benchmark::State& state) {
  const std::string& bytes = reply();
  std::vector<RawOhlcv> out(kRecords);
  for (auto _ : state) {
    const char* at = bytes.data() + 8 + 104;
    // No length or type checks: records are copied at a fixed 56-byte stride from byte 112.
    for (std::size_t i = 0; i < kRecords; ++i, at += sizeof(RawOhlcv)) std::memcpy(&out[i], at, sizeof(RawOhlcv));
    benchmark::DoNotOptimize(out.data());
    // Makes the stores into out count as observed, so the copies cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_zstd_stream(benchmark::State& state) {
  const std::string& z = compressed();
  std::size_t produced = 0;
  for (auto _ : state) {
    produced = 0;
    dk::ZstdStream stream([&](std::string_view d) -> dk::Result<void> {
      produced += d.size();
      return {};
    });
    for (std::size_t at = 0; at < z.size(); at += kChunk) {
      if (!stream.feed(std::string_view(z).substr(at, kChunk))) state.SkipWithError("zstd failed");
    }
    if (produced != reply().size()) state.SkipWithError("zstd incomplete");
  }
  // Throughput counts decompressed bytes, the same input size as the decode benchmarks.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * reply().size()));
}

BENCHMARK(BM_decode_ours)->Name("dbn_ohlcv_to_candles/ours");
BENCHMARK(BM_decode_memcpy)->Name("dbn_ohlcv_to_candles/memcpy");
BENCHMARK(BM_zstd_stream)->Name("zstd_decompressed_output");

}  // namespace

DK_BENCH_MAIN()
