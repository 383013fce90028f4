#pragma once
// The texts the tastytrade code makes from numbers and page input: prices as the broker reads them, the numbers of
// the log lines, order ids, and path segments that page input cannot break out of.
#include <string>
#include <string_view>

#include "records/json_value.hpp"

namespace dk {

// The shortest decimal that reads back to the same double, positional, without a fraction when whole:
// 185.0 -> "185", 0.0001 -> "0.0001".
std::string tasty_price_text(double value);

// An optional price of the bracket log line: "None", or "Some(190.0)" / "Some(190.25)" (at least one fractional
// digit; exponent form "1e16", "1e-5" from 1e16 up and below 1e-4).
std::string tasty_debug_price(const double* value);

// An order id from the broker: a JSON integer, or a text of digits, keeps every digit; any other value is read as
// a number and written as tasty_price_text (0 when it reads as none).
std::string tasty_id_text(const json::Value* value);

// One path segment: every byte outside A-Z a-z 0-9 "-" "." "_" "~" percent-encoded, and the dot segments "." and
// ".." as "%2E", "%2E%2E", so that no value becomes "/", a query, a fragment or a step up the path.
std::string tasty_path_segment(std::string_view value);

// A query value: the same rule.
inline std::string tasty_query_value(std::string_view value) { return tasty_path_segment(value); }

// Non-empty, only ASCII letters, digits and "-".
bool tasty_is_order_id(std::string_view id);

// Unicode white space trimmed at both ends, then full Unicode upper-casing ("spy " -> "SPY", "straße" ->
// "STRASSE"); invalid UTF-8 is repaired first.
std::string tasty_normalise_underlying(std::string_view text);

}  // namespace dk
