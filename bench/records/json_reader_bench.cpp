// Our record reader against simdjson (on-demand) and nlohmann::json on the same bytes into the same structs,
// and the float writer against bare std::to_chars.
#include <benchmark/benchmark.h>

#include <charconv>
#include <nlohmann/json.hpp>
#include <random>
#include <simdjson.h>
#include <string>
#include <vector>

#include "ratio_main.hpp"
#include "records/codec.hpp"
#include "records/market.hpp"

namespace {

using dk::Candle;

// ~5 MB: an array of candle objects with realistic prices.
const std::string& candle_text() {
  static const std::string text = [] {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> step(-0.5, 0.5);
    std::vector<Candle> bars;
    double price = 4512.25;
    std::int64_t t = 1700000000;
    std::string out;
    while (out.size() < 5'000'000) {
      // Each bar opens at the previous close; high and low sit 1.25 above and 0.75 below, close
      // moves by a step in [-0.5, 0.5), and volume is the floor of a step's magnitude times
      // 20,000, so 0 to 10,000.
      Candle c{t, price, price + 1.25, price - 0.75, price + step(rng), std::floor(std::abs(step(rng)) * 20000)};
      price = c.close;
      t += 60;
      bars.push_back(c);
      // The text is rebuilt only every 1,000 bars to check its size, so the loop ends at the first
      // multiple of 1,000 whose JSON reaches 5,000,000 bytes; out is unchanged between rebuilds,
      // so the string returned below equals the last rebuild.
      if (bars.size() % 1000 == 0) out = dk::json::to_json(bars);
    }
    return dk::json::to_json(bars);
  }();
  return text;
}

// A vendor-like reply: nested pages of bars with text times, extra keys the reader skips, and metadata.
struct VendorBar {
  std::string t;
  double o = 0, h = 0, l = 0, c = 0, v = 0;
};
// Pairs each JSON key with the member it fills; the n, vw and x keys in the vendor text have no
// entry here.
constexpr auto describe_record(const VendorBar*) {
  return dk::json::record<VendorBar>("VendorBar", dk::json::field("t", &VendorBar::t), dk::json::field("o", &VendorBar::o),
                                     dk::json::field("h", &VendorBar::h), dk::json::field("l", &VendorBar::l),
                                     dk::json::field("c", &VendorBar::c), dk::json::field("v", &VendorBar::v));
}
struct VendorReply {
  std::vector<VendorBar> bars;
  std::optional<std::string> next_page_token;
};
// Only bars and the optional next_page_token are taken from the reply.
constexpr auto describe_record(const VendorReply*) {
  return dk::json::record<VendorReply>("VendorReply", dk::json::field("bars", &VendorReply::bars),
                                       dk::json::field("next_page_token", &VendorReply::next_page_token));
}

const std::string& vendor_text() {
  static const std::string text = [] {
    // The symbol and the nested meta object come before bars, so every reader steps over them
    // first.
    std::string out = R"({"symbol":"AAPL","meta":{"source":"sip","adjust":"raw","notes":["a","b",{"x":[1,2,3]}]},"bars":[)";
    for (int i = 0; i < 40000; ++i) {
      if (i) out += ',';
      // Times cycle days 1 to 9 and minutes 10 to 59; o is 187. followed by i % 100 with no
      // padding, so i = 5 gives 187.5 and i = 50 gives 187.50. The n, vw and nested x keys are
      // there to be skipped.
      out += R"({"t":"2024-03-0)" + std::to_string(1 + i % 9) + R"(T14:)" + std::to_string(10 + i % 50) +
             R"(:00Z","o":187.)" + std::to_string(i % 100) + R"(,"h":188.1,"l":186.95,"c":187.5,"v":)" +
             std::to_string(1000 + i) + R"(,"n":)" + std::to_string(i % 300) + R"(,"vw":187.4412,"x":{"a":[true,null,"q"]}})";
    }
    out += R"(],"next_page_token":"QUFQTHxNfDIwMjQ="})";
    return out;
  }();
  return text;
}

void BM_Candles_Ours(benchmark::State& state) {
  const auto& text = candle_text();
  for (auto _ : state) {
    auto r = dk::json::read_json<std::vector<Candle>>(text);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  // Throughput is over the JSON text length, the same figure for all three candle readers.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Candles_Ours)->Name("candles/ours")->Unit(benchmark::kMillisecond);

void BM_Candles_Simdjson(benchmark::State& state) {
  const auto& text = candle_text();
  // simdjson needs padding past the end of its input, so the text is copied once outside the loop;
  // the parser is reused so its buffers carry over between iterations.
  simdjson::padded_string padded(text);
  simdjson::ondemand::parser parser;
  for (auto _ : state) {
    std::vector<Candle> bars;
    auto doc = parser.iterate(padded);
    for (auto item : doc.get_array()) {
      auto obj = item.get_object();
      Candle c;
      c.time = obj["time"].get_int64();
      c.open = obj["open"].get_double();
      c.high = obj["high"].get_double();
      c.low = obj["low"].get_double();
      c.close = obj["close"].get_double();
      c.volume = obj["volume"].get_double();
      bars.push_back(c);
    }
    benchmark::DoNotOptimize(bars);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Candles_Simdjson)->Name("candles/simdjson")->Unit(benchmark::kMillisecond);

void BM_Candles_Nlohmann(benchmark::State& state) {
  const auto& text = candle_text();
  for (auto _ : state) {
    // nlohmann builds the whole document tree first, then the loop copies each object's six fields
    // into a Candle; at throws on a missing key.
    auto j = nlohmann::json::parse(text);
    std::vector<Candle> bars;
    bars.reserve(j.size());
    for (const auto& o : j) {
      bars.push_back(Candle{o.at("time").get<std::int64_t>(), o.at("open").get<double>(), o.at("high").get<double>(),
                            o.at("low").get<double>(), o.at("close").get<double>(), o.at("volume").get<double>()});
    }
    benchmark::DoNotOptimize(bars);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Candles_Nlohmann)->Name("candles/nlohmann")->Unit(benchmark::kMillisecond);

void BM_Vendor_Ours(benchmark::State& state) {
  const auto& text = vendor_text();
  for (auto _ : state) {
    auto r = dk::json::read_json<VendorReply>(text);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Vendor_Ours)->Name("vendor_reply/ours")->Unit(benchmark::kMillisecond);

void BM_Vendor_Simdjson(benchmark::State& state) {
  const auto& text = vendor_text();
  simdjson::padded_string padded(text);
  simdjson::ondemand::parser parser;
  for (auto _ : state) {
    VendorReply reply;
    auto doc = parser.iterate(padded);
    // Keys are walked in document order; symbol and meta match neither branch and are passed over.
    for (auto field : doc.get_object()) {
      std::string_view key = field.unescaped_key();
      if (key == "bars") {
        for (auto item : field.value().get_array()) {
          VendorBar b;
          for (auto f : item.get_object()) {
            std::string_view k = f.unescaped_key();
            // The string view points into the parser's buffer, which the next iterate reuses, so
            // the text is copied into an owned string.
            if (k == "t") b.t = std::string(std::string_view(f.value().get_string()));
            else if (k == "o") b.o = f.value().get_double();
            else if (k == "h") b.h = f.value().get_double();
            else if (k == "l") b.l = f.value().get_double();
            else if (k == "c") b.c = f.value().get_double();
            else if (k == "v") b.v = f.value().get_double();
          }
          reply.bars.push_back(std::move(b));
        }
      } else if (key == "next_page_token") {
        reply.next_page_token = std::string(std::string_view(field.value().get_string()));
      }
    }
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Vendor_Simdjson)->Name("vendor_reply/simdjson")->Unit(benchmark::kMillisecond);

void BM_Vendor_Nlohmann(benchmark::State& state) {
  const auto& text = vendor_text();
  for (auto _ : state) {
    auto j = nlohmann::json::parse(text);
    VendorReply reply;
    for (const auto& o : j.at("bars")) {
      reply.bars.push_back(VendorBar{o.at("t").get<std::string>(), o.at("o").get<double>(), o.at("h").get<double>(),
                                     o.at("l").get<double>(), o.at("c").get<double>(), o.at("v").get<double>()});
    }
    // at throws if the key is absent; is_string leaves the optional empty when the token is null
    // or of another type.
    if (j.at("next_page_token").is_string()) reply.next_page_token = j.at("next_page_token").get<std::string>();
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Vendor_Nlohmann)->Name("vendor_reply/nlohmann")->Unit(benchmark::kMillisecond);

std::vector<double> sample_floats() {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> d(-1e5, 1e5);
  // 4,096 values drawn uniformly from [-1e5, 1e5) with a fixed seed, so both writers format the
  // same numbers.
  std::vector<double> v(4096);
  for (auto& x : v) x = d(rng);
  return v;
}

void BM_Float_Ours(benchmark::State& state) {
  auto values = sample_floats();
  std::string out;
  for (auto _ : state) {
    // Clearing keeps the capacity, so after the first pass the output string does not reallocate.
    out.clear();
    for (double x : values) dk::json::write_f64(out, x);
    benchmark::DoNotOptimize(out);
  }
  // Reports values per second, since the text length differs from value to value.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_Float_Ours)->Name("write_f64/ours");

void BM_Float_ToChars(benchmark::State& state) {
  auto values = sample_floats();
  std::string out;
  for (auto _ : state) {
    out.clear();
    char buf[32];
    for (double x : values) {
      // to_chars with no format gives the shortest text that reads back to the same double, which
      // fits in 32 bytes; values are appended with no separator.
      auto r = std::to_chars(buf, buf + sizeof buf, x);
      out.append(buf, r.ptr);
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_Float_ToChars)->Name("write_f64/to_chars");

}  // namespace

DK_BENCH_MAIN()
