#pragma once
// The texts of the Alpaca code that need no network: numbers Alpaca sends as JSON texts, the error text of a refused
// request, path segments made from page input, and the order body. Kept free of the runtime so that the fuzz
// target builds them alone.
#include <optional>
#include <string>
#include <string_view>

#include "brokers/alpaca_names.hpp"

namespace dk {

// A decimal text ("-0.5", "12.", "1e3", "+inf", "NaN") as the nearest double. A text that is not one gives 0, with
// the warning "unparseable number from Alpaca: {} — using 0" unless it is empty. No blanks, no hexadecimal.
double alpaca_parse_number(std::string_view text);

// The text shown for a refused request: Alpaca's wash-trade rejection (in any letter case) becomes a plain
// instruction; anything else is kept as it is.
std::string alpaca_error_text(std::string_view text);

// The error of a reply outside 2xx, from its body bytes: a non-empty "message" text of a top-level JSON object,
// else the body's first 160 characters, else "Alpaca returned {status_text}"; passed through alpaca_error_text.
// Invalid UTF-8 in the body is repaired first.
std::string alpaca_reply_error(std::string_view body, std::string_view status_text);

// One percent-encoded path segment (RFC 3986 unreserved bytes kept), or none for "", "." and "..": those would
// address the collection itself (DELETE /v2/orders cancels every order).
std::optional<std::string> alpaca_path_segment(std::string_view text);

// The order body: a JSON object with sorted keys and only string values (numbers in the number text form);
// "limit_price" only when a price is given, whatever the order type.
std::string alpaca_order_body(std::string_view symbol, std::string_view side, double qty, std::string_view order_type,
                              std::optional<double> limit_price, std::string_view tif);

}  // namespace dk
