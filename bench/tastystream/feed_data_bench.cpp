// FEED_DATA frames as the dxlink streams receive them (a 200-row Quote batch, a 360-row Candle replay, a
// 300-symbol Quote+Greeks options batch) decoded into the event records, against nlohmann::json parsing the same
// bytes into the same records with the same rules.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ratio_main.hpp"
#include "records/json_value.hpp"
#include "records/number_or_text.hpp"
#include "records/tastytrade.hpp"
#include "tastytrade/dxlink_rows.hpp"
#include "tastytrade/option_rows.hpp"
#include "tastytrade/stream_rows.hpp"

namespace {

using namespace dk;

// Builds 200 Quote rows of five flat values each: symbol, bid, ask, bidSize, askSize. Bid and
// bidSize are JSON numbers, while ask and askSize are quoted strings, so both value paths run. For
// i = 0 the row is "SYM0",100.25,"100.5",1,"2". Symbols cycle through SYM0 to SYM49.
std::string quote_frame() {
  std::string values;
  for (int i = 0; i < 200; ++i) {
    values += fmt::format(R"({}"SYM{}",{}.25,"{}.5",{},"{}")", i ? "," : "", i % 50, 100 + i, 100 + i, i + 1, i + 2);
  }
  return R"({"type":"FEED_DATA","channel":3,"data":["Quote",[)" + values + "]]}";
}

std::string candle_frame() {
  std::string values;
  for (int i = 0; i < 360; ++i) {
    // The doubled braces are fmt escapes, so every row's symbol is ES{=m}. Times are milliseconds
    // one minute apart.
    values += fmt::format(R"({}"ES{{=m}}",{},{}.25,{}.75,{}.0,{}.5,{})", i ? "," : "", 1'700'000'000'000LL + i * 60'000LL,
                          5000 + i, 5001 + i, 4999 + i, 5000 + i, 100 + i);
  }
  return R"({"type":"FEED_DATA","channel":5,"data":["Candle",[)" + values + "]]}";
}

// Option Quote rows carry three values. Greeks rows carry seven, with the last written as the
// string "NaN".
std::string options_frame() {
  std::string quotes, greeks;
  for (int i = 0; i < 300; ++i) {
    quotes += fmt::format(R"({}".SPY261218C{}",{}.05,"{}.15")", i ? "," : "", 400 + i, i % 20, i % 20);
    greeks += fmt::format(R"({}".SPY261218C{}",0.{},"0.{}",0.01,-0.02,0.1,"NaN")", i ? "," : "", 400 + i, 20 + i % 70,
                          10 + i % 80);
  }
  return R"({"type":"FEED_DATA","channel":7,"data":["Quote",[)" + quotes + R"(],"Greeks",[)" + greeks + "]]}";
}

// Row width is the length of each field list. nlohmann_path reads Candle by position (time at 1,
// close at 5), so reordering these fields changes what it reads.
const DxLayouts& layouts() {
  static const DxLayouts kLayouts{
      {"Candle", {"eventSymbol", "time", "open", "high", "low", "close", "volume"}},
      {"Quote", {"eventSymbol", "bidPrice", "askPrice", "bidSize", "askSize"}},
      {"Greeks", {"eventSymbol", "volatility", "delta", "gamma", "theta", "vega", "rho"}}};
  return kLayouts;
}

// Here Quote has only three fields, matching options_frame; the same frame decoded with layouts()
// would be split at width five.
const DxLayouts& option_layouts() {
  static const DxLayouts kLayouts{{"Quote", {"eventSymbol", "bidPrice", "askPrice"}},
                                  {"Greeks", {"eventSymbol", "volatility", "delta", "gamma", "theta", "vega", "rho"}}};
  return kLayouts;
}

DxSymbolMap quote_symbols() {
  DxSymbolMap m;
  // Every SYMn of the quote frame maps to exactly one name, so each of the 200 rows yields one
  // record.
  for (int i = 0; i < 50; ++i) m["SYM" + std::to_string(i)] = {"stock:SYM" + std::to_string(i)};
  return m;
}

// Ours: the program's path.
std::size_t ours(const std::string& frame, const DxSymbolMap& symbols, const DxSymbolMap& candles, bool options) {
  // .value() throws on a frame that fails to read.
  const DxIncoming message = dxlink_read_incoming(frame).value();
  std::size_t n = 0;
  OptionFrame of;
  for (const DxBatch& b : dxlink_batches(options ? option_layouts() : layouts(), message.feed)) {
    if (options) {
      // Option rows go into `of` rather than a returned vector; they are counted in the return
      // statement.
      tasty_option_rows(b, of);
    } else if (b.type == "Quote") {
      n += tasty_quote_rows(b, symbols).size();
    } else if (b.type == "Candle") {
      n += tasty_candle_rows(b, candles).size();
    }
  }
  return n + of.quotes.size() + of.greeks.size();
}

// The baseline: nlohmann's tree, the same field look-ups and value rules.
double nl_number(const nlohmann::json& v) {
  // Numbers are taken as they are, strings go through number_from_text with 0 as the fallback, and
  // any other JSON type gives 0.
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return number_from_text(v.get_ref<const std::string&>()).value_or(0.0);
  return 0.0;
}

std::size_t nlohmann_path(const std::string& frame, const DxSymbolMap& symbols, const DxSymbolMap& candles, bool options) {
  const nlohmann::json message = nlohmann::json::parse(frame);
  const auto& data = message.at("data");
  std::size_t n = 0;
  OptionFrame of;
  const DxLayouts& lay = options ? option_layouts() : layouts();
  // data alternates an event type and its flat value array. The p + 1 < size test leaves out a
  // trailing type that has no array.
  for (std::size_t p = 0; p + 1 < data.size(); p += 2) {
    const std::string type = data[p].get<std::string>();
    // .at throws for a type missing from the layouts.
    const auto& fields = lay.at(type);
    const auto& values = data[p + 1];
    const std::size_t w = fields.size();
    auto at = [&](std::size_t row, std::optional<std::size_t> f) -> const nlohmann::json* {
      // Row r, field f is element r * w + f. For example, Quote row 2 (w = 5), field 1 is index
      // 11. An absent field gives nullptr, which num turns into 0.
      return f ? &values[row * w + *f] : nullptr;
    };
    auto num = [&](const nlohmann::json* v) { return v ? nl_number(*v) : 0.0; };
    const auto sym = dxlink_field_index(fields, "eventSymbol");
    // values.size() / w truncates, so a partial trailing row is ignored.
    for (std::size_t r = 0; r < values.size() / w; ++r) {
      const nlohmann::json* s = at(r, sym);
      if (!s || !s->is_string()) continue;
      const std::string& symbol = s->get_ref<const std::string&>();
      if (options && type == "Quote") {
        const double bid = num(at(r, 1)), ask = num(at(r, 2));
        // A quote is kept if either side is positive; a non-finite side becomes 0.
        if (bid > 0 || ask > 0) of.quotes.push_back({symbol, std::isfinite(bid) ? bid : 0, std::isfinite(ask) ? ask : 0});
      } else if (options) {
        double g[6];
        for (int k = 0; k < 6; ++k) g[k] = num(at(r, k + 1));
        // The row is dropped only when volatility and delta are both non-finite. Otherwise every
        // non-finite greek is set to 0.
        if (!std::isfinite(g[0]) && !std::isfinite(g[1])) continue;
        for (double& x : g) x = std::isfinite(x) ? x : 0;
        of.greeks.push_back({symbol, g[0], g[1], g[2], g[3], g[4], g[5]});
      } else if (type == "Quote") {
        auto it = symbols.find(symbol);
        if (it == symbols.end()) continue;
        const double bid = num(at(r, 1)), ask = num(at(r, 2));
        if (bid <= 0 && ask <= 0) continue;
        const double bs = num(at(r, 3)), as = num(at(r, 4));
        // A TastyQuote is built for each mapped name, and 1 is added when its symbol is non-empty,
        // so n counts the records ours would return.
        for (const auto& app : it->second) n += TastyQuote{app, bid, ask, bs > 0 ? bs : 0, as > 0 ? as : 0}.symbol.size() > 0;
      } else {
        auto it = candles.find(symbol);
        if (it == candles.end()) continue;
        const double close = num(at(r, 5)), t = num(at(r, 1));
        // Written as !(x > 0) so that NaN is rejected as well as zero and negatives.
        if (!(close > 0) || !(t > 0)) continue;
        const double open = positive_or(num(at(r, 2)), close), high = positive_or(num(at(r, 3)), close),
                     low = positive_or(num(at(r, 4)), close);
        for (const auto& app : it->second) {
          // The high takes the max of open, high and close, and the low the min of open, low and
          // close, so the bar always contains its open and close.
          n += TastyCandle{app, ms_to_seconds(t), open, std::max({open, high, close}), std::min({open, low, close}), close,
                           non_negative_or_zero(num(at(r, 6)))}
                   .symbol.size() > 0;
        }
      }
    }
  }
  return n + of.quotes.size() + of.greeks.size();
}

template <bool kOurs>
void run(benchmark::State& state, const std::string& frame, bool options) {
  const DxSymbolMap symbols = quote_symbols();
  // A single candle mapping, so the 360-row frame yields 360 records.
  const DxSymbolMap candles{{"ES{=m}", {"ES"}}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(kOurs ? ours(frame, symbols, candles, options) : nlohmann_path(frame, symbols, candles, options));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * frame.size()));
  // kIsRate divides the iteration count by elapsed time, giving frames per second.
  state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Each frame is built once on first use, outside any timed loop.
const std::string& q() { static const std::string f = quote_frame(); return f; }
const std::string& c() { static const std::string f = candle_frame(); return f; }
const std::string& o() { static const std::string f = options_frame(); return f; }

void BM_Quote_Ours(benchmark::State& s) { run<true>(s, q(), false); }
void BM_Quote_Nlohmann(benchmark::State& s) { run<false>(s, q(), false); }
void BM_Candle_Ours(benchmark::State& s) { run<true>(s, c(), false); }
void BM_Candle_Nlohmann(benchmark::State& s) { run<false>(s, c(), false); }
void BM_Options_Ours(benchmark::State& s) { run<true>(s, o(), true); }
void BM_Options_Nlohmann(benchmark::State& s) { run<false>(s, o(), true); }

BENCHMARK(BM_Quote_Ours)->Name("quote_200/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Quote_Nlohmann)->Name("quote_200/nlohmann")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Candle_Ours)->Name("candle_360/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Candle_Nlohmann)->Name("candle_360/nlohmann")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Options_Ours)->Name("options_300/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Options_Nlohmann)->Name("options_300/nlohmann")->Unit(benchmark::kMicrosecond);

}  // namespace

DK_BENCH_MAIN()
