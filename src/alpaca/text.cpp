/*
 * Parses Alpaca's number texts and builds the texts sent to or shown from Alpaca. read_number
 * strips one sign, accepts the inf and nan words, checks the grammar with is_decimal and converts
 * with decimal_value; alpaca_parse_number turns any failure into 0. alpaca_reply_error prefers the
 * JSON message, then a prefix of the body cut on character boundaries, then the status, and every
 * result passes through alpaca_error_text.
 */
#include "alpaca/text.hpp"

#include <locale.h>
#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "core/log.hpp"
#include "core/text.hpp"
#include "core/unicode_case.hpp"
#include "records/json_value.hpp"

namespace dk {
namespace {

constexpr std::size_t kErrorBodyChars = 160;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits with an optional point (a digit on at least one side), then an optional exponent; nothing else.
bool is_decimal(std::string_view s) {
  std::size_t i = 0;
  std::size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  // E.g. "12." has two digits and passes, "." has none and fails, "1e" fails at the empty
  // exponent, and "1e+5" passes.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == start) return false;
  }
  return i == s.size();
}

// The words accepted in place of digits; the sign is applied by the caller.
std::optional<double> special_value(std::string_view s) {
  // Any letter case matches: "INF", "Infinity" and "NaN" are all accepted.
  const std::string lower = ascii_lowercase(s);
  if (lower == "inf" || lower == "infinity") return std::numeric_limits<double>::infinity();
  if (lower == "nan") return std::numeric_limits<double>::quiet_NaN();
  return std::nullopt;
}

// Correctly rounded, also where from_chars gives up (beyond the double range: infinity or zero, as strtod does).
double decimal_value(std::string_view s) {
  double value = 0;
  // from_chars reads the C format whatever the process locale; a value out of range such as
  // "1e400" fails here and falls through to strtod_l.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec == std::errc() && end == s.data() + s.size()) return value;
  // The C locale is created once and reused, so strtod_l reads '.' as the decimal point whatever
  // the process locale.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  // strtod_l needs a NUL-terminated string, which a string_view need not be.
  const std::string copy(s);
  return strtod_l(copy.c_str(), nullptr, c_locale);
}

std::optional<double> read_number(std::string_view text) {
  bool negative = false;
  std::string_view rest = text;
  // Only one sign is taken: "--1" leaves "-1", which is_decimal refuses.
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  // E.g. "-inf" gives negative infinity.
  if (std::optional<double> word = special_value(rest)) return negative ? -*word : *word;
  if (!is_decimal(rest)) return std::nullopt;
  const double value = decimal_value(rest);
  return negative ? -value : value;
}

// The first `count` characters of valid UTF-8 text.
std::string first_chars(const std::string& text, std::size_t count) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  const auto* at = p;
  for (std::size_t n = 0; n < count && at < end; ++n) {
    const std::size_t len = utf8_sequence_length(at, end);
    // A byte that starts no valid sequence (length 0) counts as one character, so the loop always
    // advances.
    at += len == 0 ? 1 : len;
  }
  return text.substr(0, static_cast<std::size_t>(at - p));
}

}  // namespace

double alpaca_parse_number(std::string_view text) {
  if (std::optional<double> value = read_number(text)) return *value;
  // An empty text gives 0 silently; any other unreadable text is logged.
  if (!text.empty()) log::warn(kAlpacaLog, "unparseable number from Alpaca: {} — using 0", text);
  return 0;
}

std::string alpaca_error_text(std::string_view text) {
  if (unicode_lower(text).find("wash trade") != std::string::npos) {
    return "You have an open order on this symbol. Cancel it first.";
  }
  return std::string(text);
}

std::string alpaca_reply_error(std::string_view body, std::string_view status_text) {
  const std::string text = to_utf8_lossy(body);
  // A body that is not a JSON object, or one without a non-empty string message, falls through to
  // the body text.
  if (Result<json::Value> parsed = json::Value::parse(text); parsed && parsed->is_object()) {
    const json::Value* message = parsed->find("message");
    if (message && message->kind() == json::Kind::String && !message->as_string().empty()) {
      return alpaca_error_text(message->as_string());
    }
  }
  if (!text.empty()) return alpaca_error_text(first_chars(text, kErrorBodyChars));
  return alpaca_error_text(fmt::format("Alpaca returned {}", status_text));
}

std::optional<std::string> alpaca_path_segment(std::string_view text) {
  if (text.empty() || text == "." || text == "..") return std::nullopt;
  return percent_encode(text);
}

std::string alpaca_order_body(std::string_view symbol, std::string_view side, double qty, std::string_view order_type,
                              std::optional<double> limit_price, std::string_view tif) {
  json::Value::Object members{{"qty", number_text(qty)},
                              {"side", std::string(side)},
                              {"symbol", std::string(symbol)},
                              {"time_in_force", std::string(tif)},
                              {"type", std::string(order_type)}};
  // Inserted at the front so the keys stay sorted: "limit_price" comes before "qty".
  if (limit_price) members.emplace(members.begin(), "limit_price", number_text(*limit_price));
  return json::Value::object(std::move(members)).dump();
}

}  // namespace dk
