// Headline tagging: the term rule, country codes, themes, the universe, group order and the cut at 8.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "events/extract.hpp"
#include "events/extract_tables.hpp"

namespace dk {
namespace {

using Tags = std::vector<std::string>;

// A match needs the byte on each side, if any, to be no ASCII letter or digit, so "tariffs" misses
// "tariff" and "peru1" misses "peru". Every byte of a multi-byte character counts as a boundary,
// so the curly apostrophe after "lira" and the "é" before "peru" still allow a match. After a miss
// the search continues from the next position, which is how "aaa" never yields a bounded "aa".
TEST(ExtractTerm, BoundariesAreBytesThatAreNotAsciiLettersOrDigits) {
  const struct {
    std::string_view text;
    std::string_view term;
    bool found;
  } cases[] = {
      {"new tariff on steel", "tariff", true},
      {"tariffs rise", "tariff", false},
      {"tariff", "tariff", true},
      {"xtariff then tariff.", "tariff", true},  // searched again after a miss
      {"aaa", "aa", false},                      // overlapping occurrences are all considered
      {"a-aa", "aa", true},
      {"peru1", "peru", false},
      {"(peru)", "peru", true},
      {"lira\xE2\x80\x99s fall", "lira", true},  // a byte of a non-ASCII character is a boundary
      {"\xC3\xA9peru", "peru", true},
      {"per\xC3\xBA", "peru", false},
      {"virus spreads", "us ", true},            // a term with a space is a plain substring
      {"bus stop", "us ", true},
      {"u.s. tariffs", "u.s.", true},
      {"chip makers", "chip maker", true},
      {"", "peru", false},
      {"PERU", "peru", false},                   // exact bytes: callers lower-case
  };
  for (const auto& c : cases) EXPECT_EQ(extract_contains_term(c.text, c.term), c.found) << c.text << " / " << c.term;
}

// Any US policy term rules out a code, even "us " inside "virus "; otherwise the first country
// term in table order wins, then six-letter currency pairs joined with a tracked currency.
// "usdbrlx" fails because the trailing letter breaks the boundary.
TEST(ExtractCountry, UsPolicyFirstThenTermsThenJoinedPairs) {
  const struct {
    std::string_view title;
    std::optional<std::string_view> code;
  } cases[] = {
      {"brazilian real slides", "br"},
      {"usdbrl jumps", "br"},
      {"brleur and more", "br"},
      {"eurbrl", "br"},
      {"brljpy", "br"},
      {"usdbrlx", std::nullopt},
      {"usdkrw at a high", "kr"},
      {"protests in peru", "pe"},
      {"dinar weakens", "xx"},
      {"south africa's rand", "za"},
      {"the rand and the peso", "mx"},  // table order, not title order: mx rows come before za
      {"u.s. tariffs on mexico", std::nullopt},
      {"virus spreads in peru", std::nullopt},
      {"fed watches brazil", std::nullopt},
      {"treasury and india", std::nullopt},
      {"cop28 talks", std::nullopt},
      {"nothing here", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_country_code(c.title), c.code) << c.title;
}

// Passing true, meaning a country was found, drops fed-policy and macro but keeps other themes;
// results follow table order, not title order, as "china" before "oil-supply" shows.
TEST(ExtractThemes, TableOrderAndNoMacroOrFedPolicyWithACountry) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(extract_theme_tags("powell on inflation, gdp and bitcoin", false),
            (V{"fed-policy", "inflation", "macro", "crypto"}));
  EXPECT_EQ(extract_theme_tags("powell on inflation, gdp and bitcoin", true), (V{"inflation", "crypto"}));
  EXPECT_EQ(extract_theme_tags("opec cuts crude output as china buys lng", false),
            (V{"china", "oil-supply", "natgas"}));
  EXPECT_TRUE(extract_theme_tags("tariffs rise", false).empty());
}

// The key word is the first lower-cased word that is neither too short nor a suffix or generic
// word; "Bank of America Corp" and "AT&T Inc" leave none, giving an empty key and so no name
// match.
TEST(ExtractUniverse, KeyWordsSkipShortSuffixAndGenericWords) {
  const struct {
    std::string_view name;
    std::string_view key;
  } cases[] = {
      {"NVIDIA Corporation", "nvidia"},
      {"General Electric Company", "electric"},
      {"Bank of America Corp", ""},
      {"Exxon Mobil Corp.", "exxon"},
      {"AT&T Inc", ""},
      {"Crude Oil (WTI) Futures", "crude"},
      {"Caf\xC3\xA9s Unidos", "unidos"},  // split at non-ASCII characters too: "caf" is short
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_name_key_word(c.name), c.key) << c.name;
}

// Each title runs against both the prepared universe and the raw list, which must agree. Tags come
// in group order: symbols, title themes, geo, then the category tag when direct. "Electric
// vehicles" tags GE by its key word; "BAC" tags by symbol, while "Bank of America" has no key
// word. A found country suppresses fed-policy and macro, as in the Turkey and India rows.
TEST(ExtractHeadline, EdgeList) {
  const std::vector<SymRef> universe = {{"NVDA", "NVIDIA Corporation"},
                                        {"GE", "General Electric Company"},
                                        {"BAC", "Bank of America Corp"},
                                        {"stra\xC3\x9F" "e", "Strasse Holdings"}};
  const struct {
    std::string_view title;
    std::string_view category;
    bool direct;
    Tags tags;
  } cases[] = {
      {"Nvidia shares jump", "markets", false, {"NVDA"}},
      {"Electric vehicles surge", "markets", false, {"GE", "autos"}},
      {"Bank of America profit rises", "markets", false, {}},
      {"BAC beats estimates", "markets", false, {"BAC", "earnings"}},
      {"Tariffs rise", "markets", false, {}},
      {"New tariff on steel", "markets", false, {"tariffs"}},
      {"Brazilian real slides", "markets", false, {"geo:br"}},
      {"USDBRL jumps", "markets", false, {"geo:br"}},
      {"U.S. tariffs on Mexico", "markets", false, {}},
      {"Virus spreads in Peru", "markets", false, {}},
      {"Protests in Peru", "markets", false, {"geo:pe"}},
      {"Dinar weakens", "markets", false, {"geo:xx"}},
      {"Board approves rule", "monetary", true, {"fed-policy"}},
      {"Board approves rule", "monetary", false, {}},
      {"Board meets on India", "monetary", true, {"geo:in"}},
      {"Turkey GDP grows as rate cut looms", "macro", true, {"geo:tr"}},
      {"Inflation in Turkey hits record", "markets", false, {"inflation", "geo:tr"}},
      {"GDP grows", "macro", true, {"macro"}},
      {"Bitcoin jumps", "crypto", true, {"crypto"}},
      {"Missile strike", "geopolitics", true, {"geopolitics"}},
      {"Copper smelter halts", "metals", true, {"metals"}},
      {"Port congestion eases", "supply", true, {"supply-chain"}},
      {"INFLATION COOLS", "energy", true, {"inflation"}},
      {"STRASSE opens", "markets", false, {"STRASSE"}},  // ß upper-cases to SS
      {"Lira\xE2\x80\x99s slide", "markets", false, {"geo:tr"}},
  };
  const TagUniverse prepared = extract_prepare_universe(universe);
  for (const auto& c : cases) {
    EXPECT_EQ(extract_headline_tags(c.title, c.category, c.direct, prepared), c.tags) << c.title;
    EXPECT_EQ(extract_headline_tags(c.title, c.category, c.direct, universe), c.tags) << c.title;
  }
}

// Ten symbols fill all eight slots and no theme, geo or category tag survives. With six symbols
// the two slots left go to the first themes in table order, china and oil-supply, so crypto and
// geo:in are cut; with one symbol nothing is cut.
TEST(ExtractHeadline, CutAtEightFallsOnTheLaterGroupsFirst) {
  std::vector<SymRef> ten;
  std::string title;
  for (char c = 'a'; c < 'a' + 10; ++c) {
    const std::string symbol(3, static_cast<char>(c - 'a' + 'A'));
    ten.push_back({symbol, "Zz"});
    title += std::string(3, c) + " ";
  }
  const Tags first_eight = {"AAA", "BBB", "CCC", "DDD", "EEE", "FFF", "GGG", "HHH"};
  EXPECT_EQ(extract_headline_tags(title + "oil price in india", "metals", true, ten), first_eight);

  const std::vector<SymRef> six(ten.begin(), ten.begin() + 6);
  EXPECT_EQ(extract_headline_tags(title + "opec, bitcoin and china in india", "crypto", true, six),
            (Tags{"AAA", "BBB", "CCC", "DDD", "EEE", "FFF", "china", "oil-supply"}));
  EXPECT_EQ(extract_headline_tags("aaa in india", "crypto", true, six), (Tags{"AAA", "geo:in", "crypto"}));
}

// Symbols equal apart from ASCII case collapse into one upper-case tag.
TEST(ExtractHeadline, ARepeatedSymbolGivesOneTag) {
  const std::vector<SymRef> universe = {{"nvda", "NVIDIA"}, {"NVDA", "Nvidia Corp"}, {"Nvda", "x"}};
  EXPECT_EQ(extract_headline_tags("NVDA rallies", "markets", false, universe), (Tags{"NVDA"}));
}

// The counts pin each table: 84 country terms share 36 distinct codes, and 155 keywords spread
// over 23 rows whose theme names are all distinct.
TEST(ExtractTables, SizesAndTheThemeVocabulary) {
  EXPECT_EQ(extract_theme_table().size(), 23u);
  EXPECT_EQ(extract_country_terms().size(), 84u);
  EXPECT_EQ(extract_us_policy_terms().size(), 7u);
  EXPECT_EQ(extract_pair_currencies().size(), 4u);
  EXPECT_EQ(extract_suffix_words().size(), 34u);
  EXPECT_EQ(extract_generic_words().size(), 60u);
  std::size_t keywords = 0;
  std::set<std::string_view> themes;
  for (const ThemeRow& row : extract_theme_table()) {
    keywords += row.keywords.size();
    themes.insert(row.theme);
  }
  EXPECT_EQ(keywords, 155u);
  EXPECT_EQ(themes.size(), 23u);
  std::set<std::string_view> codes;
  for (const CountryTerm& t : extract_country_terms()) codes.insert(t.code);
  EXPECT_EQ(codes.size(), 36u);
}

}  // namespace
}  // namespace dk
