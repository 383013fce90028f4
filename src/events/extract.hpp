#pragma once
// Headline tagging without a language model: universe symbols named in the title, themes by keyword, a country
// code, and the direct feed's category tag, at most 8 tags in that order.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/universe.hpp"

namespace dk {

inline constexpr std::size_t kMaxHeadlineTags = 8;

// A term with a space is a plain substring; any other term counts only where the bytes before and after it are not
// ASCII letters or digits (bytes of non-ASCII characters are boundaries). Byte for byte, case-sensitive.
bool extract_contains_term(std::string_view text, std::string_view term);

// The two-letter country code of a lower-cased title; none for a title about US policy or naming no country.
std::optional<std::string_view> extract_country_code(std::string_view lower_title);

// The themes whose keywords occur, in table order; "macro" and "fed-policy" are left out when has_country.
std::vector<std::string_view> extract_theme_tags(std::string_view lower_title, bool has_country);

// The universe with what tagging needs of each entry worked out once per refresh, not once per title.
struct TagUniverse {
  struct Entry {
    std::string upper_symbol;
    std::string lower_symbol;  // empty when the symbol is too short to be searched (under 3 bytes)
    std::string key_word;      // empty when the name has none; never holds a space
    bool symbol_has_space = false;
  };
  std::vector<Entry> entries;
};

TagUniverse extract_prepare_universe(const std::vector<SymRef>& universe);

// The first word of the lower-cased name, split at every character that is not an ASCII letter or digit, that is
// at least 4 bytes long and neither a corporate suffix nor a generic word; empty when there is none.
std::string extract_name_key_word(std::string_view name);

std::vector<std::string> extract_headline_tags(std::string_view title, std::string_view category,
                                               bool from_direct_feed, const TagUniverse& universe);
std::vector<std::string> extract_headline_tags(std::string_view title, std::string_view category,
                                               bool from_direct_feed, const std::vector<SymRef>& universe);

}  // namespace dk
