#pragma once
// The recorded history of a charted market: its own book file, merged (for a spot pair) with the file of the
// matching perpetual future, the last 36 hours, thinned to one column a minute beyond the last hour.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records/market.hpp"

namespace dk {

inline constexpr std::int64_t kThinningAgeMs = 3'600'000;
inline constexpr std::int64_t kMinuteMs = 60'000;
inline constexpr std::int64_t kRecentWidthMs = 5'000;

// "PF_{base}USD" of a spot pair (the base before the first '/', BTC written XBT), whatever its quote.
std::string kraken_perpetual_of_pair(std::string_view pair);

// The columns of `product` from the files in `folder`, as the history command answers them.
std::vector<BookColumn> kraken_load_book_history(const std::filesystem::path& folder, std::string_view product,
                                                 std::int64_t now_ms);

// The same answer as its JSON text (the JSON of the list above, byte for byte), written straight from the files'
// bytes: a 36-hour pair is some 3,500 columns of 800 levels, about 40 MB of text.
std::string kraken_book_history_json(const std::filesystem::path& folder, std::string_view product,
                                     std::int64_t now_ms);

}  // namespace dk
