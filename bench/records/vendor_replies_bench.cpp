// The largest outside replies read into their records, ours beside simdjson (on-demand) and nlohmann::json (DOM)
// filling the same structs from the same bytes: an Alpaca bars reply of ~5 MB, a Kraken futures chart of 10,000
// candles and a model-hub listing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <simdjson.h>
#include <string>
#include <string_view>
#include <vector>

#include "ratio_main.hpp"
#include "records/market_replies.hpp"
#include "records/models.hpp"

namespace {

using dk::CandlesResp;
using dk::HfRaw;
using dk::HistBar;
using dk::HistBars;
using dk::RawCandle;

// Formats v with exactly `decimals` digits after the point, rounded by printf, so fixed(187.126,
// 2) gives "187.13"; every generator below builds its number texts through it.
std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// Alpaca's one-minute bars as its market-data interface sends them, with the keys we skip (n, vw).
const std::string& alpaca_bars_text() {
  // Built once, on the first call, from a fixed seed, so every reader and every run sees the same
  // bytes. The loop appends bars until the text reaches 5,000,000 bytes, so the last bar takes it
  // slightly past that.
  static const std::string text = [] {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> step(-0.25, 0.25);
    std::uniform_int_distribution<int> volume(100, 90000);
    std::string out = R"({"bars":[)";
    double price = 187.12;
    for (int i = 0; out.size() < 5'000'000; ++i) {
      if (i) out += ',';
      // minute runs 0 to 389 within a day, and day steps every 390 bars from 2 to 28 before
      // wrapping. The clock starts at 14:30: minute 0 gives 14:30 and minute 389 gives 14 + 419/60
      // = 20, 419 % 60 = 59, so 20:59.
      const int minute = i % 390;
      const int day = 2 + (i / 390) % 27;
      char t[32];
      std::snprintf(t, sizeof t, "2024-01-%02dT%02d:%02d:00Z", day, 14 + (30 + minute) / 60, (30 + minute) % 60);
      // close is open plus a step in [-0.25, 0.25]. High and low widen the open/close span by 0.05
      // on each side, so h >= max(o, c) and l <= min(o, c) always hold.
      double open = price, close = price + step(rng);
      out += R"({"t":")" + std::string(t) + R"(","o":)" + fixed(open, 2) + R"(,"h":)" +
             fixed(std::max(open, close) + 0.05, 2) + R"(,"l":)" + fixed(std::min(open, close) - 0.05, 2) + R"(,"c":)" +
             fixed(close, 2) + R"(,"v":)" + std::to_string(volume(rng)) + R"(,"n":)" + std::to_string(i % 700) +
             R"(,"vw":)" + fixed(price + 0.0123, 4) + "}";
      // The next bar opens at this close, so the series has no gaps.
      price = close;
    }
    // These keys follow the array and lie outside "bars", so each reader must step over them after
    // the last bar.
    out += R"(],"symbol":"AAPL","next_page_token":null})";
    return out;
  }();
  return text;
}

// Kraken futures one-minute chart: figures as decimal texts.
const std::string& kraken_chart_text() {
  // Seed 7 and exactly 10,000 candles. Times are milliseconds one minute apart from 1700000000000.
  // Each candle draws from step twice, once for close and once for volume (|step| * 3, so 0 to
  // 15), which fixes the sequence for a given seed.
  static const std::string text = [] {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> step(-5, 5);
    std::string out = R"({"candles":[)";
    double price = 65012.5;
    for (int i = 0; i < 10'000; ++i) {
      if (i) out += ',';
      double close = price + step(rng);
      out += R"({"time":)" + std::to_string(1700000000000LL + 60000LL * i) + R"(,"open":")" + fixed(price, 1) +
             R"(","high":")" + fixed(std::max(price, close) + 2.5, 1) + R"(","low":")" +
             fixed(std::min(price, close) - 2.5, 1) + R"(","close":")" + fixed(close, 1) + R"(","volume":")" +
             fixed(std::abs(step(rng)) * 3, 4) + R"("})";
      price = close;
    }
    // A trailing key outside "candles", skipped by every decoder.
    out += R"(],"more_candles":true})";
    return out;
  }();
  return text;
}

// A hub listing of 1,000 repositories with their files and the many keys we skip.
const std::string& hub_listing_text() {
  // 1,000 entries with ids cycling over 37 orgs and 70 sizes, so ids repeat. Each carries 7 tags
  // and 10 siblings (2 fixed plus 8 quant files). Only id, likes, downloads, tags and siblings are
  // read by the decoders here; the rest (_id, trendingScore, private, createdAt, modelId and so
  // on) is bulk to skip.
  static const std::string text = [] {
    std::mt19937_64 rng(3);
    std::uniform_int_distribution<std::uint64_t> downloads(0, 5'000'000);
    const char* quants[] = {"Q2_K", "Q3_K_M", "Q4_0", "Q4_K_M", "Q5_K_M", "Q6_K", "Q8_0", "F16"};
    std::string out = "[";
    for (int i = 0; i < 1000; ++i) {
      if (i) out += ',';
      const std::string id = "org" + std::to_string(i % 37) + "/Model-" + std::to_string(1 + i % 70) + "B-Instruct-GGUF";
      out += R"({"_id":"65a1b2c3d4e5f6)" + std::to_string(100000 + i) + R"(","id":")" + id + R"(","likes":)" +
             std::to_string(i * 7 % 5000) + R"(,"downloads":)" + std::to_string(downloads(rng)) +
             R"(,"trendingScore":)" + std::to_string(i % 40) +
             R"(,"private":false,"tags":["gguf","llama","text-generation","en","license:apache-2.0","endpoints_compatible","conversational"],)"
             R"("pipeline_tag":"text-generation","library_name":"transformers","createdAt":"2024-05-01T12:00:00.000Z",)"
             R"("modelId":")" + id +  // NOLINT(performance-inefficient-string-concatenation): input built once
             R"(","siblings":[{"rfilename":".gitattributes"},{"rfilename":"README.md"})";
      for (const char* q : quants) {
        out += R"(,{"rfilename":"Model.)";
        out += q;
        out += R"(.gguf"})";
      }
      out += "]}";
    }
    out += "]";
    return out;
  }();
  return text;
}

// Parses the whole text on each iteration and marks the run as failed if a read ever errors. Bytes
// processed is iterations times the text size, so the report shows throughput beside time.
template <class T>
void read_ours(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto r = dk::json::read_json<T>(text);
    if (!r) state.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The same throughput figure for the baselines, set after their loops.
void set_bytes(benchmark::State& state, const std::string& text) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The baselines must fill the records exactly as our reader does, or the comparison means nothing.
template <class T>
void check_same(benchmark::State& state, const std::string& text, const T& theirs) {
  // Runs once, before the timed loop. Both records are written back out with to_json and the texts
  // compared, so any field a baseline fills differently, or fails to fill, makes the comparison
  // unequal.
  auto ours = dk::json::read_json<T>(text);
  if (!ours || dk::json::to_json(*ours) != dk::json::to_json(theirs)) state.SkipWithError("baseline read differs");
}

// Copies the string out, because the view points into the parser's own buffer, which the next
// iterate over the same parser reuses. value() throws if the field was not a string.
std::string sv(simdjson::simdjson_result<std::string_view> r) {
  std::string_view view = r.value();
  return std::string(view);
}

// --- Alpaca bars ---

void BM_AlpacaBars_Ours(benchmark::State& state) { read_ours<HistBars>(state, alpaca_bars_text()); }
// Reported in milliseconds, since one pass reads about 5 MB.
BENCHMARK(BM_AlpacaBars_Ours)->Name("alpaca_bars_5MB/ours")->Unit(benchmark::kMillisecond);

// On-demand reading walks the document forward once: each field's value is read at most once, in
// document order, and keys left unmatched (n, vw, symbol, next_page_token) are skipped by the
// iterator.
HistBars decode_alpaca_bars_simdjson(simdjson::ondemand::parser& parser, const simdjson::padded_string& padded) {
  HistBars reply;
  // iterate needs the padded buffer; building it is left to the caller so the copy stays outside
  // the timing.
  auto doc = parser.iterate(padded);
  for (auto field : doc.get_object()) {
    std::string_view key = field.unescaped_key();
    if (key != "bars") continue;
    for (auto item : field.value().get_array()) {
      HistBar b;
      for (auto f : item.get_object()) {
        std::string_view k = f.unescaped_key();
        if (k == "t") b.t = sv(f.value().get_string());
        else if (k == "o") b.o = f.value().get_double();
        else if (k == "h") b.h = f.value().get_double();
        else if (k == "l") b.l = f.value().get_double();
        else if (k == "c") b.c = f.value().get_double();
        else if (k == "v") b.v = f.value().get_double();
      }
      // No reserve here: the on-demand reader does not know the array's length before walking it.
      reply.bars.push_back(std::move(b));
    }
  }
  return reply;
}

// The padded copy and the parser are made once and reused by every iteration, so the parser's
// buffers are allocated before timing starts.
void BM_AlpacaBars_Simdjson(benchmark::State& state) {
  const auto& text = alpaca_bars_text();
  simdjson::padded_string padded(text);
  simdjson::ondemand::parser parser;
  // Checked against our reader before timing, with the same parser the loop then reuses.
  check_same<HistBars>(state, text, decode_alpaca_bars_simdjson(parser, padded));
  for (auto _ : state) {
    auto decoded = decode_alpaca_bars_simdjson(parser, padded);
    benchmark::DoNotOptimize(decoded);
  }
  set_bytes(state, text);
}
BENCHMARK(BM_AlpacaBars_Simdjson)->Name("alpaca_bars_5MB/simdjson")->Unit(benchmark::kMillisecond);

// Builds the full DOM first, then fills the records from it. at() throws when t, o, h, l or c is
// missing, while v is optional and stays 0 when absent.
HistBars decode_alpaca_bars_nlohmann(const std::string& text) {
  auto j = nlohmann::json::parse(text);
  HistBars reply;
  if (auto bars = j.find("bars"); bars != j.end()) {
    // The DOM already knows the array's length, so the vector is sized once.
    reply.bars.reserve(bars->size());
    for (const auto& o : *bars) {
      HistBar b{o.at("t").get<std::string>(), o.at("o").get<double>(), o.at("h").get<double>(),
                o.at("l").get<double>(), o.at("c").get<double>(), 0};
      if (auto v = o.find("v"); v != o.end()) b.v = v->get<double>();
      reply.bars.push_back(std::move(b));
    }
  }
  return reply;
}

void BM_AlpacaBars_Nlohmann(benchmark::State& state) {
  const auto& text = alpaca_bars_text();
  // A missing required key throws here, before any timing.
  check_same<HistBars>(state, text, decode_alpaca_bars_nlohmann(text));
  for (auto _ : state) {
    auto decoded = decode_alpaca_bars_nlohmann(text);
    benchmark::DoNotOptimize(decoded);
  }
  set_bytes(state, text);
}
BENCHMARK(BM_AlpacaBars_Nlohmann)->Name("alpaca_bars_5MB/nlohmann")->Unit(benchmark::kMillisecond);

// --- Kraken chart ---

void BM_KrakenChart_Ours(benchmark::State& state) { read_ours<CandlesResp>(state, kraken_chart_text()); }
BENCHMARK(BM_KrakenChart_Ours)->Name("kraken_chart_10k/ours")->Unit(benchmark::kMicrosecond);

// Same walk as the Alpaca decoder. time is read as a 64-bit integer and the five figures are kept
// as their decimal texts, unconverted.
CandlesResp decode_kraken_chart_simdjson(simdjson::ondemand::parser& parser, const simdjson::padded_string& padded) {
  CandlesResp reply;
  auto doc = parser.iterate(padded);
  for (auto field : doc.get_object()) {
    std::string_view key = field.unescaped_key();
    if (key != "candles") continue;
    for (auto item : field.value().get_array()) {
      RawCandle c;
      for (auto f : item.get_object()) {
        std::string_view k = f.unescaped_key();
        if (k == "time") c.time = f.value().get_int64();
        else if (k == "open") c.open = sv(f.value().get_string());
        else if (k == "high") c.high = sv(f.value().get_string());
        else if (k == "low") c.low = sv(f.value().get_string());
        else if (k == "close") c.close = sv(f.value().get_string());
        else if (k == "volume") c.volume = sv(f.value().get_string());
      }
      reply.candles.push_back(std::move(c));
    }
  }
  return reply;
}

void BM_KrakenChart_Simdjson(benchmark::State& state) {
  const auto& text = kraken_chart_text();
  simdjson::padded_string padded(text);
  simdjson::ondemand::parser parser;
  check_same<CandlesResp>(state, text, decode_kraken_chart_simdjson(parser, padded));
  for (auto _ : state) {
    auto decoded = decode_kraken_chart_simdjson(parser, padded);
    benchmark::DoNotOptimize(decoded);
  }
  set_bytes(state, text);
}
BENCHMARK(BM_KrakenChart_Simdjson)->Name("kraken_chart_10k/simdjson")->Unit(benchmark::kMicrosecond);

// All six keys are required through at(), so a candle missing one throws instead of leaving a
// field empty.
CandlesResp decode_kraken_chart_nlohmann(const std::string& text) {
  auto j = nlohmann::json::parse(text);
  CandlesResp reply;
  if (auto candles = j.find("candles"); candles != j.end()) {
    reply.candles.reserve(candles->size());
    for (const auto& o : *candles) {
      reply.candles.push_back(RawCandle{o.at("time").get<std::int64_t>(), o.at("open").get<std::string>(),
                                        o.at("high").get<std::string>(), o.at("low").get<std::string>(),
                                        o.at("close").get<std::string>(), o.at("volume").get<std::string>()});
    }
  }
  return reply;
}

void BM_KrakenChart_Nlohmann(benchmark::State& state) {
  const auto& text = kraken_chart_text();
  check_same<CandlesResp>(state, text, decode_kraken_chart_nlohmann(text));
  for (auto _ : state) {
    auto decoded = decode_kraken_chart_nlohmann(text);
    benchmark::DoNotOptimize(decoded);
  }
  set_bytes(state, text);
}
BENCHMARK(BM_KrakenChart_Nlohmann)->Name("kraken_chart_10k/nlohmann")->Unit(benchmark::kMicrosecond);

// --- Model hub listing ---

void BM_HubListing_Ours(benchmark::State& state) { read_ours<std::vector<HfRaw>>(state, hub_listing_text()); }
BENCHMARK(BM_HubListing_Ours)->Name("hub_listing_1000/ours")->Unit(benchmark::kMicrosecond);

// The top level is an array. Only id, downloads, likes, tags and siblings are filled, and of each
// sibling only rfilename; a sibling without it is still appended, with an empty name.
std::vector<HfRaw> decode_hub_listing_simdjson(simdjson::ondemand::parser& parser, const simdjson::padded_string& padded) {
  std::vector<HfRaw> models;
  auto doc = parser.iterate(padded);
  for (auto item : doc.get_array()) {
    HfRaw m;
    for (auto f : item.get_object()) {
      std::string_view k = f.unescaped_key();
      if (k == "id") {
        m.id = sv(f.value().get_string());
      } else if (k == "downloads") {
        m.downloads = f.value().get_uint64();
      } else if (k == "likes") {
        m.likes = f.value().get_uint64();
      } else if (k == "tags") {
        for (auto tag : f.value().get_array()) m.tags.push_back(sv(tag.get_string()));
      } else if (k == "siblings") {
        for (auto s : f.value().get_array()) {
          dk::Sibling sib;
          for (auto sf : s.get_object()) {
            std::string_view key = sf.unescaped_key();
            if (key == "rfilename") sib.rfilename = sv(sf.value().get_string());
          }
          m.siblings.push_back(std::move(sib));
        }
      }
    }
    models.push_back(std::move(m));
  }
  return models;
}

void BM_HubListing_Simdjson(benchmark::State& state) {
  const auto& text = hub_listing_text();
  simdjson::padded_string padded(text);
  simdjson::ondemand::parser parser;
  check_same<std::vector<HfRaw>>(state, text, decode_hub_listing_simdjson(parser, padded));
  for (auto _ : state) {
    auto decoded = decode_hub_listing_simdjson(parser, padded);
    benchmark::DoNotOptimize(decoded);
  }
  set_bytes(state, text);
}
BENCHMARK(BM_HubListing_Simdjson)->Name("hub_listing_1000/simdjson")->Unit(benchmark::kMicrosecond);

// id is required; downloads, likes, tags and siblings keep their defaults when absent, matching
// the on-demand decoder's handling of missing keys.
std::vector<HfRaw> decode_hub_listing_nlohmann(const std::string& text) {
  auto j = nlohmann::json::parse(text);
  std::vector<HfRaw> models;
  models.reserve(j.size());
  for (const auto& o : j) {
    HfRaw m;
    m.id = o.at("id").get<std::string>();
    if (auto d = o.find("downloads"); d != o.end()) m.downloads = d->get<std::uint64_t>();
    if (auto l = o.find("likes"); l != o.end()) m.likes = l->get<std::uint64_t>();
    if (auto t = o.find("tags"); t != o.end()) m.tags = t->get<std::vector<std::string>>();
    if (auto s = o.find("siblings"); s != o.end()) {
      for (const auto& f : *s) {
        dk::Sibling sib;
        if (auto r = f.find("rfilename"); r != f.end()) sib.rfilename = r->get<std::string>();
        m.siblings.push_back(std::move(sib));
      }
    }
    models.push_back(std::move(m));
  }
  return models;
}

void BM_HubListing_Nlohmann(benchmark::State& state) {
  const auto& text = hub_listing_text();
  check_same<std::vector<HfRaw>>(state, text, decode_hub_listing_nlohmann(text));
  for (auto _ : state) {
    auto decoded = decode_hub_listing_nlohmann(text);
    benchmark::DoNotOptimize(decoded);
  }
  set_bytes(state, text);
}
BENCHMARK(BM_HubListing_Nlohmann)->Name("hub_listing_1000/nlohmann")->Unit(benchmark::kMicrosecond);

}  // namespace

DK_BENCH_MAIN()
