#pragma once
// json_number_or_text: brokers send most amounts as JSON texts, so a number is read from a JSON number or from a
// text that spells one in full; anything else (absence, null, booleans, arrays, objects, other texts) is 0.
#include <optional>
#include <string>
#include <string_view>

#include "records/codec.hpp"

namespace dk {

// A whole text as a number: optional sign, digits with an optional decimal point and exponent, or inf, infinity,
// nan in any letter case; no blanks. None when the text spells no number.
std::optional<double> number_from_text(std::string_view text);

// The value's number, with nullptr standing for an absent value.
double json_number_or_text(const json::Value* value);

// A record field read by the same rule, so a reply can be read in one pass; written as a 64-bit float.
struct NumberOrText {
  double value = 0;
};

}  // namespace dk

namespace dk::json {

template <>
struct Codec<NumberOrText> {
  static void write(std::string& out, const NumberOrText& v) { write_f64(out, v.value); }
  template <class Src>
  static bool read(Src& src, NumberOrText& v) {
    Kind k;
    if (!src.peek(k)) return false;
    v.value = 0;
    if (k == Kind::Number) {
      Number n;
      if (!src.read_number(n)) return false;
      v.value = n.as_f64();
      return true;
    }
    if (k == Kind::String) {
      std::string_view text;
      if (!src.read_string_view(text)) return false;
      v.value = number_from_text(text).value_or(0.0);
      return true;
    }
    return src.skip_value();
  }
};

}  // namespace dk::json
