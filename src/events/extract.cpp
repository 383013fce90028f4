/*
 * Tags a headline by matching its lower-cased title against the prepared universe, the theme
 * keyword tables, the country terms and the feed category. Universe entries are worked out once by
 * extract_prepare_universe, so the per-title pass only compares strings. A found country
 * suppresses the macro and fed-policy themes and category tags, and the result is cut to the first
 * eight tags.
 */
#include "events/extract.hpp"

#include <algorithm>
#include <array>

#include "core/unicode_case.hpp"
#include "events/extract_tables.hpp"

namespace dk {
namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool contains(const std::vector<std::string>& tags, std::string_view tag) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

void add_unique(std::vector<std::string>& tags, std::string_view tag) {
  if (!contains(tags, tag)) tags.emplace_back(tag);
}

bool in_list(std::span<const std::string_view> list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Maps a direct feed's category to its tag; any other category gives an empty tag, which the
// caller skips.
std::string_view category_tag(std::string_view category) {
  if (category == "macro") return "macro";
  if (category == "monetary") return "fed-policy";
  if (category == "metals") return "metals";
  if (category == "crypto") return "crypto";
  if (category == "supply") return "supply-chain";
  return {};
}

// The rule for a term without a space.
bool contains_bounded(std::string_view text, std::string_view term) {
  if (term.empty()) return true;
  // Each hit is tested and the search resumes one byte later, so a rejected hit cannot hide a
  // later one: term "ai" in "ais ai" fails at 0 because 's' follows, and succeeds at 4.
  for (std::size_t at = text.find(term); at != std::string_view::npos; at = text.find(term, at + 1)) {
    const bool start_ok = at == 0 || !is_ascii_alnum(text[at - 1]);
    const std::size_t end = at + term.size();
    const bool end_ok = end == text.size() || !is_ascii_alnum(text[end]);
    if (start_ok && end_ok) return true;
  }
  return false;
}

bool contains_entry_term(std::string_view text, std::string_view term, bool has_space) {
  return has_space ? text.find(term) != std::string_view::npos : contains_bounded(text, term);
}

}  // namespace

bool extract_contains_term(std::string_view text, std::string_view term) {
  return contains_entry_term(text, term, term.find(' ') != std::string_view::npos);
}

std::optional<std::string_view> extract_country_code(std::string_view t) {
  // A US-policy term anywhere means no country, even when a country is also named.
  for (const std::string_view term : extract_us_policy_terms()) {
    if (extract_contains_term(t, term)) return std::nullopt;
  }
  // Six bytes: a three-byte currency joined to a three-byte country term, such as usd and brl
  // giving usdbrl.
  std::array<char, 6> pair{};
  const std::string_view pair_text(pair.data(), pair.size());
  // Rows are tried in table order and the first match wins.
  for (const CountryTerm& row : extract_country_terms()) {
    if (extract_contains_term(t, row.term)) return row.code;
    // A joined pair holds the code itself, so without the code anywhere in the title no pair can match.
    if (row.term.size() != 3 || t.find(row.term) == std::string_view::npos) continue;
    // Both orders are tried, so in "usdbrl jumps" the bounded "brl" fails ('d' precedes it) but
    // the pair "usdbrl" matches and yields br.
    for (const std::string_view currency : extract_pair_currencies()) {
      std::copy(currency.begin(), currency.end(), pair.begin());
      std::copy(row.term.begin(), row.term.end(), pair.begin() + 3);
      if (extract_contains_term(t, pair_text)) return row.code;
      std::copy(row.term.begin(), row.term.end(), pair.begin());
      std::copy(currency.begin(), currency.end(), pair.begin() + 3);
      if (extract_contains_term(t, pair_text)) return row.code;
    }
  }
  return std::nullopt;
}

std::vector<std::string_view> extract_theme_tags(std::string_view t, bool has_country) {
  std::vector<std::string_view> themes;
  for (const ThemeRow& row : extract_theme_table()) {
    // Skipped outright, so these themes cannot appear for a title with a country.
    if (has_country && (row.theme == "macro" || row.theme == "fed-policy")) continue;
    for (const std::string_view keyword : row.keywords) {
      if (extract_contains_term(t, keyword)) {
        themes.push_back(row.theme);
        break;
      }
    }
  }
  return themes;
}

std::string extract_name_key_word(std::string_view name) {
  const std::string lower = unicode_lower(name);
  std::size_t at = 0;
  while (at < lower.size()) {
    while (at < lower.size() && !is_ascii_alnum(lower[at])) ++at;
    const std::size_t start = at;
    while (at < lower.size() && is_ascii_alnum(lower[at])) ++at;
    const std::string_view piece = std::string_view(lower).substr(start, at - start);
    // Empty pieces left by trailing separators also land here, which ends the loop. Example: "Blue
    // Star Capital" gives empty, since blue and star are generic and capital is a suffix.
    if (piece.size() < 4 || in_list(extract_suffix_words(), piece) || in_list(extract_generic_words(), piece)) continue;
    return std::string(piece);
  }
  return {};
}

TagUniverse extract_prepare_universe(const std::vector<SymRef>& universe) {
  TagUniverse prepared;
  prepared.entries.reserve(universe.size());
  for (const SymRef& ref : universe) {
    TagUniverse::Entry entry;
    entry.upper_symbol = unicode_upper(ref.symbol);
    // Symbols under 3 bytes stay unsearchable and can only be tagged through the name's key word.
    if (ref.symbol.size() >= 3) entry.lower_symbol = unicode_lower(ref.symbol);
    entry.symbol_has_space = entry.lower_symbol.find(' ') != std::string::npos;
    entry.key_word = extract_name_key_word(ref.name);
    prepared.entries.push_back(std::move(entry));
  }
  return prepared;
}

std::vector<std::string> extract_headline_tags(std::string_view title, std::string_view category,
                                               bool from_direct_feed, const TagUniverse& universe) {
  const std::string t = unicode_lower(title);
  std::vector<std::string> tags;
  for (const TagUniverse::Entry& entry : universe.entries) {
    // Skips entries whose symbol is already tagged, so a repeated symbol adds one tag.
    if (!tags.empty() && contains(tags, entry.upper_symbol)) continue;
    // The symbol is checked before the key word; either adds the same upper-case symbol tag.
    if (!entry.lower_symbol.empty() && contains_entry_term(t, entry.lower_symbol, entry.symbol_has_space)) {
      tags.push_back(entry.upper_symbol);
    } else if (!entry.key_word.empty() && contains_bounded(t, entry.key_word)) {
      tags.push_back(entry.upper_symbol);
    }
  }
  const std::optional<std::string_view> country = extract_country_code(t);
  for (const std::string_view theme : extract_theme_tags(t, country.has_value())) add_unique(tags, theme);
  if (country) add_unique(tags, "geo:" + std::string(*country));
  if (from_direct_feed) {
    const std::string_view tag = category_tag(category);
    // Follows the theme rule: macro and fed-policy are dropped when a country was found.
    const bool dropped = country && (tag == "macro" || tag == "fed-policy");
    if (!tag.empty() && !dropped) add_unique(tags, tag);
  }
  // Truncation keeps earlier tags, so symbols win over themes, themes over the country, and the
  // country over the category.
  if (tags.size() > kMaxHeadlineTags) tags.resize(kMaxHeadlineTags);
  return tags;
}

std::vector<std::string> extract_headline_tags(std::string_view title, std::string_view category,
                                               bool from_direct_feed, const std::vector<SymRef>& universe) {
  return extract_headline_tags(title, category, from_direct_feed, extract_prepare_universe(universe));
}

}  // namespace dk
