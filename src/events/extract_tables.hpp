#pragma once
// The fixed word lists of headline tagging: themes and their keywords, US-policy terms, the currency codes of
// joined pairs, country terms, and the words passed over when a company name's key word is sought.
#include <span>
#include <string_view>

namespace dk {

struct ThemeRow {
  std::string_view theme;
  std::span<const std::string_view> keywords;
};

struct CountryTerm {
  std::string_view term;
  std::string_view code;
};

std::span<const ThemeRow> extract_theme_table();             // 23 rows
std::span<const std::string_view> extract_us_policy_terms();  // 7
std::span<const std::string_view> extract_pair_currencies();  // 4
std::span<const CountryTerm> extract_country_terms();         // 84 rows
std::span<const std::string_view> extract_suffix_words();     // 34
std::span<const std::string_view> extract_generic_words();    // 60

}  // namespace dk
