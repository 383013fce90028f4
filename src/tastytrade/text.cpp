/*
 * Builds the strings the tastytrade code sends and logs from doubles, JSON ids and page text. The
 * debug price reshapes to_chars scientific output into a short exponent, or pads fixed output with
 * ".0". Id text keeps JSON integers and digit strings exactly and only then falls back to the
 * price text. Dot segments are spelled out before the general percent encoding.
 */
#include "tastytrade/text.hpp"

#include <charconv>
#include <cmath>
#include <system_error>

#include "core/text.hpp"
#include "core/unicode_case.hpp"
#include "records/number_or_text.hpp"

namespace dk {
namespace {

// Any to_chars failure reads as "0" rather than a partial buffer.
std::string chars(double value, std::chars_format format) {
  char buffer[400];  // the longest fixed form of a double is 309 digits and a sign
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, format);
  if (ec != std::errc()) return "0";
  return std::string(buffer, end);
}

bool all_digits(std::string_view text) {
  // A lone "-" leaves nothing after the sign and is refused, while "-12" passes.
  std::string_view digits = text.starts_with('-') ? text.substr(1) : text;
  if (digits.empty()) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string tasty_price_text(double value) { return number_text(value); }

std::string tasty_debug_price(const double* value) {
  if (value == nullptr) return "None";
  const double v = *value;
  std::string text;
  if (std::isnan(v)) {
    text = "NaN";
  } else if (std::isinf(v)) {
    text = v < 0 ? "-inf" : "inf";
  } else if (const double a = std::fabs(v); a >= 1e16 || (a < 1e-4 && a != 0)) {
    // "1e+16" -> "1e16", "1.5e-05" -> "1.5e-5"
    const std::string sci = chars(v, std::chars_format::scientific);
    // Trace 1.5e-05: to_chars gives "1.5e-05", so text is "1.5e", the "-" is copied, the leading
    // "0" is skipped and "5" is appended, giving "1.5e-5". Likewise "1e+16" drops its "+" and
    // becomes "1e16".
    const std::size_t e = sci.find('e');
    text = sci.substr(0, e + 1);
    std::size_t i = e + 1;
    if (sci[i] == '-') text += '-';
    if (sci[i] == '-' || sci[i] == '+') ++i;
    while (i + 1 < sci.size() && sci[i] == '0') ++i;
    text += sci.substr(i);
  } else {
    text = chars(v, std::chars_format::fixed);
    // The fixed form of a whole value such as 190 has no point, so this makes "190.0".
    if (text.find('.') == std::string::npos) text += ".0";
  }
  return "Some(" + text + ")";
}

std::string tasty_id_text(const json::Value* value) {
  if (value != nullptr && value->kind() == json::Kind::Number) {
    const json::Number& n = value->as_number();
    // Integer JSON numbers print from their integer members, so a large id keeps every digit
    // instead of passing through a double.
    if (n.type == json::Number::Type::UInt) return std::to_string(n.u);
    if (n.type == json::Number::Type::Int) return std::to_string(n.i);
  }
  if (value != nullptr && value->kind() == json::Kind::String && all_digits(value->as_string())) {
    return value->as_string();
  }
  // Text with other characters, fractions, null and other kinds all go through json_number_or_text
  // and then the price text.
  return tasty_price_text(json_number_or_text(value));
}

std::string tasty_path_segment(std::string_view value) {
  if (value == "." || value == "..") return value == "." ? "%2E" : "%2E%2E";
  return percent_encode(value);
}

bool tasty_is_order_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string tasty_normalise_underlying(std::string_view text) {
  // Repairing first means trimming and upper-casing always work on valid UTF-8.
  const std::string valid = is_valid_utf8(text) ? std::string(text) : to_utf8_lossy(text);
  const std::string_view trimmed = trim_white_space(valid);
  return unicode_upper(trimmed);
}

}  // namespace dk
