#pragma once
// One element of the spot trade channel's "data" as a KrakenTrade: numbers for price and qty, "buy" or "sell", the
// RFC 3339 timestamp in milliseconds (the current time when it is missing or unreadable).
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "records/json_value.hpp"
#include "records/market.hpp"

namespace dk {

std::optional<KrakenTrade> kraken_parse_trade(const json::Value& trade, std::string_view product,
                                              const std::function<std::int64_t()>& now_ms);

// Milliseconds since the epoch of an RFC 3339 text, the fraction cut to whole milliseconds.
std::optional<std::int64_t> rfc3339_unix_ms(std::string_view text);

}  // namespace dk
