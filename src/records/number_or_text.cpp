#include "records/number_or_text.hpp"

#include <charconv>
#include <cstddef>
#include <limits>

namespace dk {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_ignoring_case(std::string_view a, std::string_view word) {
  if (a.size() != word.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<double> number_from_text(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::string_view body = text.substr(i);
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // The grammar is checked here; from_chars only converts (it knows no "+", and its own grammar is wider).
  const std::size_t start = i;
  std::size_t int_digits = 0;
  std::size_t first_nonzero = n;  // position of the first significant digit
  std::size_t point = n;
  while (i < n && is_digit(text[i])) {
    if (text[i] != '0' && first_nonzero == n) first_nonzero = i;
    ++i;
    ++int_digits;
  }
  std::size_t frac_digits = 0;
  if (i < n && text[i] == '.') {
    point = i;
    ++i;
    while (i < n && is_digit(text[i])) {
      if (text[i] != '0' && first_nonzero == n) first_nonzero = i;
      ++i;
      ++frac_digits;
    }
  }
  if (int_digits + frac_digits == 0) return std::nullopt;
  const std::size_t mantissa_end = i;
  long long exponent = 0;
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
      exponent_negative = text[i] == '-';
      ++i;
    }
    if (i == n || !is_digit(text[i])) return std::nullopt;
    while (i < n && is_digit(text[i])) {
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
      ++i;
    }
    if (exponent_negative) exponent = -exponent;
  }
  if (i != n) return std::nullopt;

  if (first_nonzero == n) return negative ? -0.0 : 0.0;
  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data() + start, text.data() + n, value);
  if (ec == std::errc::result_out_of_range) {
    // Too large gives infinity, too small zero: judge by the decimal exponent of the first significant digit.
    if (point == n) point = mantissa_end;
    long long magnitude = first_nonzero < point ? static_cast<long long>(point - first_nonzero) - 1
                                                : -static_cast<long long>(first_nonzero - point);
    value = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || ptr != text.data() + n) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

double json_number_or_text(const json::Value* value) {
  if (value == nullptr) return 0;
  switch (value->kind()) {
    case json::Kind::Number: return value->as_number().as_f64();
    case json::Kind::String: return number_from_text(value->as_string()).value_or(0.0);
    default: return 0;
  }
}

}  // namespace dk
