// Tagging 300 headlines against a 500-entry universe (the universe prepared once per batch, as a refresh does),
// against a bare find of every term and key word in the same lower-cased titles. Goal: 2x the baseline's time or
// less.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "events/extract.hpp"
#include "events/extract_tables.hpp"
#include "ratio_main.hpp"

namespace {

// A small deterministic generator, so every run tags the same words.
struct Lcg {
  // A fixed starting state, so the sequence, and with it every word and title, is the same on
  // every run.
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  std::uint32_t next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // Returns the top 31 bits of the 64-bit state (a shift of 33), the better-mixed bits of a
    // linear congruential generator.
    return static_cast<std::uint32_t>(state >> 33);
  }
};

std::string made_up_word(Lcg& rng, std::size_t length) {
  // Twenty-four letters, without q and x; each letter is picked by next() % 24.
  static constexpr std::string_view kLetters = "abcdefghijklmnoprstuvwyz";
  std::string w;
  for (std::size_t i = 0; i < length; ++i) w += kLetters[rng.next() % kLetters.size()];
  return w;
}

struct Workload {
  std::vector<dk::SymRef> universe;
  std::vector<std::string> titles;
};

const Workload& workload() {
  static const Workload w = [] {
    Workload out;
    Lcg rng;
    std::vector<std::string> key_words;
    // Each of the 500 entries takes a 5 to 9 letter word and a 2 to 4 letter symbol, upper-cased
    // by ASCII arithmetic, which holds because every letter comes from kLetters.
    for (int i = 0; i < 500; ++i) {
      std::string word = made_up_word(rng, 5 + rng.next() % 5);
      std::string symbol = made_up_word(rng, 2 + rng.next() % 3);
      for (char& c : symbol) c = static_cast<char>(c - 'a' + 'A');
      std::string name = word;
      // The word is capitalized, so a word such as "mavel" gives key word "Mavel" and the name
      // "Mavel Holdings Inc" at even i or "Mavel Corp" at odd i.
      name[0] = static_cast<char>(name[0] - 'a' + 'A');
      out.universe.push_back({symbol, name + (i % 2 == 0 ? " Holdings Inc" : " Corp")});
      key_words.push_back(name);
    }
    const std::vector<std::string> phrases = {
        "shares jump after earnings beat estimates",  "falls as Treasury yields climb",
        "warns of chip export restrictions",          "Oil prices rise as OPEC trims output",
        "Inflation cools in Brazil, real strengthens", "USDJPY slides as the yen rallies",
        "Ceasefire talks stall amid missile strikes", "Bitcoin tops record as stablecoin rules loom",
        "Copper price slips on weak China demand",    "Natural gas futures surge on LNG outages"};
    // Each of the 300 titles opens with a random key word, then one of ten phrases in turn (title
    // 12 takes phrase 2), then its index.
    for (int i = 0; i < 300; ++i) {
      const std::string& who = key_words[rng.next() % key_words.size()];
      out.titles.push_back(fmt::format("{} {} in session {}", who, phrases[i % phrases.size()], i));
    }
    return out;
  }();
  return w;
}

void BM_Tagging_Ours(benchmark::State& state) {
  const Workload& w = workload();
  std::size_t tags = 0;
  for (auto _ : state) {
    // Preparing the universe sits inside the timed loop, so its cost counts once per batch of 300
    // titles.
    const dk::TagUniverse universe = dk::extract_prepare_universe(w.universe);
    // Reset each iteration, so the counter reports one batch's tags.
    tags = 0;
    for (const std::string& title : w.titles) {
      tags += dk::extract_headline_tags(title, "markets", true, universe).size();
    }
    benchmark::DoNotOptimize(tags);
  }
  state.counters["tags"] = static_cast<double>(tags);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * w.titles.size()));
}

void BM_Tagging_BareFind(benchmark::State& state) {
  const Workload& w = workload();
  std::vector<std::string> lowered;
  for (const std::string& title : w.titles) {
    std::string t = title;
    // Only ASCII A to Z is lowered, once and outside the timed loop, so the baseline times the
    // finds alone.
    for (char& c : t) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    lowered.push_back(std::move(t));
  }
  const dk::TagUniverse universe = dk::extract_prepare_universe(w.universe);
  std::vector<std::string_view> terms;
  // The needles are every theme keyword, US policy term and country term, plus each universe
  // entry's lower-cased symbol and key word where not empty.
  for (const dk::ThemeRow& row : dk::extract_theme_table()) {
    terms.insert(terms.end(), row.keywords.begin(), row.keywords.end());
  }
  for (const std::string_view t : dk::extract_us_policy_terms()) terms.push_back(t);
  for (const dk::CountryTerm& t : dk::extract_country_terms()) terms.push_back(t.term);
  // The views point into universe, which lives until the function returns, so they stay valid
  // through the timed loop.
  for (const auto& e : universe.entries) {
    if (!e.lower_symbol.empty()) terms.push_back(e.lower_symbol);
    if (!e.key_word.empty()) terms.push_back(e.key_word);
  }
  for (auto _ : state) {
    std::size_t hits = 0;
    for (const std::string& title : lowered) {
      // A plain substring count per title and term, with no word-boundary check and nothing built
      // from the hits.
      for (const std::string_view term : terms) hits += title.find(term) != std::string::npos;
    }
    benchmark::DoNotOptimize(hits);
  }
  // Reports how many needles each title was searched for.
  state.counters["terms"] = static_cast<double>(terms.size());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * w.titles.size()));
}

BENCHMARK(BM_Tagging_Ours)->Name("tag_300_titles_500_universe/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tagging_BareFind)->Name("tag_300_titles_500_universe/bare_find")->Unit(benchmark::kMillisecond);

}  // namespace

DK_BENCH_MAIN()
