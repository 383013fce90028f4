/*
 * Reads JSON text strictly in one forward pass over begin_, pos_ and end_ pointers into the
 * caller's text; each pull call checks syntax and moves pos_ past what it consumed. Callers call
 * peek for the kind at the current character, then the matching read or begin call, walk objects
 * and arrays with next_key, colon and next_element until `more` is false, and end with finish.
 * Every failure stores one message with its line and column through fail_at and returns false.
 * Escaped strings are decoded into scratch_, which the next string read overwrites.
 */
#include "records/json_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "core/text.hpp"
#include "records/json_writer.hpp"

namespace dk::json {
namespace {

inline bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Encodes a code point as one to four UTF-8 bytes chosen by its range; e.g. 0xE9 is below 0x800,
// so it gives 0xC3 then 0xA9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Eight ASCII digits at p, checked and converted with a few word operations.
inline bool eight_digits(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return (((v & 0xF0F0F0F0F0F0F0F0ull) | (((v + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) >> 4)) ==
          0x3333333333333333ull);
}

// Gives the value of eight digits already accepted by eight_digits; take_digits adds it after
// scaling acc by 10^8.
inline std::uint32_t parse_eight_digits(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  v = (v & 0x0F0F0F0F0F0F0F0Full) * 2561 >> 8;
  v = (v & 0x00FF00FF00FF00FFull) * 6553601 >> 16;
  return static_cast<std::uint32_t>((v & 0x0000FFFF0000FFFFull) * 42949672960001ull >> 32);
}

// Appends the run of digits at p to acc (wrapping; callers count digits to know when acc is exact).
inline const char* take_digits(const char* p, const char* end, std::uint64_t& acc) {
  // Whole blocks of eight digits go first and the byte loop below takes the tail, so twelve digits
  // take one block and four single steps.
  while (end - p >= 8 && eight_digits(p)) {
    acc = acc * 100000000ull + parse_eight_digits(p);
    p += 8;
  }
  while (p < end && is_digit(*p)) {
    acc = acc * 10 + static_cast<unsigned>(*p - '0');
    ++p;
  }
  return p;
}

// Returns -1 for a non-hex character, which read_hex4 reports as "invalid escape".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Floats go through write_f64, so the message shows the value as the writer prints it, e.g. `5.0`
// rather than `5`.
std::string describe(const Number& n) {
  switch (n.type) {
    case Number::Type::UInt: return fmt::format("integer `{}`", n.u);
    case Number::Type::Int: return fmt::format("integer `{}`", n.i);
    case Number::Type::Float: {
      std::string s;
      write_f64(s, n.f);
      return fmt::format("floating point `{}`", s);
    }
  }
  return {};
}

std::string describe_string(std::string_view s) {
  std::string out = "string ";
  write_string(out, s);
  return out;
}

bool Reader::fail_at(std::string_view message, const char* at) {
  const char* line_start = begin_;
  std::size_t line = 1;
  for (const char* p = begin_; p < at; ++p) {
    if (*p == '\n') {
      ++line;
      line_start = p + 1;
    }
  }
  error_ = fmt::format("{} at line {} column {}", message, line, at - line_start);
  return false;
}

bool Reader::fail(std::string_view message) { return fail_at(message, pos_); }

// Points past the character at pos_ without consuming it, clamped so an error at the last byte
// stays inside the text.
bool Reader::fail_peek(std::string_view message) { return fail_at(message, std::min(pos_ + 1, end_)); }

// Leaves pos_ on the first non-space character; false only at end of text, where each caller picks
// its own EOF message.
bool Reader::skip_ws_peek(char& c) {
  while (pos_ < end_ && is_ws(*pos_)) ++pos_;
  if (pos_ == end_) return false;
  c = *pos_;
  return true;
}

// Each array or object opened lowers depth_left_ and leave raises it on the closing bracket, so
// the 129th nested level fails; the count is not restored on failure because the read stops there.
bool Reader::enter() {
  if (--depth_left_ < 0) return fail("recursion limit exceeded");
  return true;
}

// Decides from the first character alone and consumes nothing; the read that follows checks the
// rest, so "nul" passes here and fails in read_null.
bool Reader::peek(Kind& kind) {
  char c;
  if (!skip_ws_peek(c)) return fail("EOF while parsing a value");
  switch (c) {
    case 'n': kind = Kind::Null; return true;
    case 't':
    case 'f': kind = Kind::Bool; return true;
    case '"': kind = Kind::String; return true;
    case '[': kind = Kind::Array; return true;
    case '{': kind = Kind::Object; return true;
    default:
      if (c == '-' || is_digit(c)) {
        kind = Kind::Number;
        return true;
      }
      return fail_peek("expected value");
  }
}

// On a mismatch it steps past the wrong character so the column names it.
bool Reader::parse_ident(std::string_view rest) {
  for (char want : rest) {
    if (pos_ == end_) return fail("EOF while parsing a value");
    if (*pos_ != want) {
      ++pos_;
      return fail("expected ident");
    }
    ++pos_;
  }
  return true;
}

bool Reader::read_null() {
  ++pos_;  // 'n', checked by peek
  return parse_ident("ull");
}

bool Reader::read_bool(bool& out) {
  out = *pos_ == 't';
  ++pos_;
  return parse_ident(out ? "rue" : "alse");
}

// Expects pos_ on '-' or a digit, as peek reported. Integers with no fraction or exponent stay
// exact as UInt or Int; everything else becomes a double, by the exact fast path when it applies,
// else by std::from_chars over the text from `start`.
bool Reader::read_number(Number& out) {
  const char* start = pos_;
  bool negative = false;
  if (*pos_ == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ == end_) return fail("EOF while parsing a value");
  if (!is_digit(*pos_)) {
    ++pos_;
    return fail("invalid number");
  }
  std::uint64_t value = 0;
  bool overflow = false;
  int int_digits = 0;
  // A leading zero must stand alone: "0" and "0.5" pass, "01" fails with the column on the '1'.
  if (*pos_ == '0') {
    ++pos_;
    if (pos_ < end_ && is_digit(*pos_)) {
      ++pos_;
      return fail("invalid number");
    }
  } else {
    const char* digits = pos_;
    pos_ = take_digits(pos_, end_, value);
    int_digits = static_cast<int>(pos_ - digits);
    if (int_digits >= 20) {
      // Only 20-digit texts can still fit 64 bits: redo them with an overflow check.
      value = 0;
      for (const char* p = digits; p < pos_; ++p) {
        unsigned d = static_cast<unsigned>(*p - '0');
        // Stops before value * 10 + d passes 2^64 - 1: 18446744073709551615 fits,
        // 18446744073709551616 sets overflow and is then read as a float.
        if (value > (UINT64_MAX - d) / 10) {
          overflow = true;
          break;
        }
        value = value * 10 + d;
      }
    }
  }
  // Mantissa of all digits (integer and fraction) for the exact fast path below.
  std::uint64_t mantissa = value;
  int mantissa_digits = int_digits;
  int fraction_digits = 0;
  bool is_float = overflow;
  if (pos_ < end_ && *pos_ == '.') {
    is_float = true;
    ++pos_;
    if (pos_ == end_) return fail("EOF while parsing a value");
    if (!is_digit(*pos_)) {
      ++pos_;
      return fail("invalid number");
    }
    const char* fraction = pos_;
    // Fraction digits continue the integer digits in mantissa: "12.5" gives mantissa 125,
    // mantissa_digits 3, fraction_digits 1.
    pos_ = take_digits(pos_, end_, mantissa);
    fraction_digits = static_cast<int>(pos_ - fraction);
    mantissa_digits += fraction_digits;
  }
  bool exponent_negative = false;
  int exponent = 0;
  if (pos_ < end_ && (*pos_ == 'e' || *pos_ == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < end_ && (*pos_ == '+' || *pos_ == '-')) {
      exponent_negative = *pos_ == '-';
      ++pos_;
    }
    if (pos_ == end_) return fail("EOF while parsing a value");
    if (!is_digit(*pos_)) {
      ++pos_;
      return fail("invalid number");
    }
    while (pos_ < end_ && is_digit(*pos_)) {
      // Capping at 100000 keeps the int from overflowing; such exponents lie far outside a
      // double's range and miss the fast path, so from_chars, reading the text itself, decides
      // them.
      if (exponent < 100000) exponent = exponent * 10 + (*pos_ - '0');
      ++pos_;
    }
  }
  if (!is_float) {
    if (!negative) {
      out = Number::from_u64(value);
    } else if (value == 0) {
      out = Number::from_f64(-0.0);  // "-0" is the float negative zero, as in the reference reader
    } else if (value <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
      // Negates in unsigned arithmetic so 2^63 maps to INT64_MIN: "-5" has value 5, and ~5 + 1 is
      // 2^64 - 5, which converts to -5.
      out = Number::from_i64(static_cast<std::int64_t>(~value + 1));
    } else {
      out = Number::from_f64(-static_cast<double>(value));
    }
    return true;
  }
  // Exact when the digits fit a double's mantissa and the power of ten is itself exact: one rounding only.
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  // At most 19 digits means take_digits did not wrap, and a mantissa up to 2^53 converts exactly;
  // the table stops at 1e22, the largest power of ten a double holds exactly. E.g. "12.5e1":
  // mantissa 125, exp10 = 1 - 1 = 0, result 125 * 1e0.
  if (!overflow && mantissa_digits <= 19 && mantissa <= (std::uint64_t{1} << 53)) {
    int exp10 = (exponent_negative ? -exponent : exponent) - fraction_digits;
    if (exp10 >= -22 && exp10 <= 22) {
      double m = static_cast<double>(mantissa);
      double d = exp10 < 0 ? m / kPow10[-exp10] : m * kPow10[exp10];
      out = Number::from_f64(negative ? -d : d);
      return true;
    }
  }
  double d = 0;
  auto [ptr, ec] = std::from_chars(start, pos_, d);
  // On this error from_chars leaves d unchanged and d carries no sign; a positive exponent means
  // too large and fails, a negative one means too small and becomes a zero with the number's sign.
  if (ec == std::errc::result_out_of_range) {
    if (!exponent_negative) return fail("number out of range");
    d = negative ? -0.0 : 0.0;  // underflow reads as zero
  } else if (ec != std::errc() || ptr != pos_) {
    return fail("invalid number");
  }
  out = Number::from_f64(d);
  return true;
}

// Reads a string whose opening quote is at pos_; the view points into the text or into scratch_.
bool Reader::parse_string(std::string_view& out) {
  ++pos_;
  const char* run = pos_;
  // Until the first backslash the result is a view into the text and nothing is copied.
  bool escaped = false;
  for (;;) {
    // Fast path over plain ASCII.
    while (pos_ < end_) {
      unsigned char c = static_cast<unsigned char>(*pos_);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++pos_;
    }
    if (pos_ == end_) return fail("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(*pos_);
    if (c == '"') {
      if (!escaped) {
        // With no escape the view points into the text itself; otherwise the final plain run joins
        // scratch_ and the view points there, valid until the next string read.
        out = std::string_view(run, pos_ - run);
      } else {
        scratch_.append(run, pos_ - run);
        out = scratch_;
      }
      ++pos_;
      return true;
    }
    if (c < 0x20) {
      ++pos_;
      return fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c >= 0x80) {
      // Non-ASCII bytes must form one UTF-8 sequence accepted by utf8_sequence_length; zero means
      // refused, else its length is skipped as plain text.
      std::size_t n = utf8_sequence_length(reinterpret_cast<const unsigned char*>(pos_), reinterpret_cast<const unsigned char*>(end_));
      if (n == 0) {
        ++pos_;
        return fail("invalid unicode code point");
      }
      pos_ += n;
      continue;
    }
    // Backslash.
    if (!escaped) {
      escaped = true;
      // Clearing on the first escape drops any earlier string's text from scratch_.
      scratch_.clear();
    }
    scratch_.append(run, pos_ - run);
    ++pos_;
    if (pos_ == end_) return fail("EOF while parsing a string");
    char e = *pos_++;
    switch (e) {
      case '"': scratch_.push_back('"'); break;
      case '\\': scratch_.push_back('\\'); break;
      case '/': scratch_.push_back('/'); break;
      case 'b': scratch_.push_back('\b'); break;
      case 'f': scratch_.push_back('\f'); break;
      case 'n': scratch_.push_back('\n'); break;
      case 'r': scratch_.push_back('\r'); break;
      case 't': scratch_.push_back('\t'); break;
      case 'u': {
        // Each digit is consumed before it is checked, so an error column names the bad digit.
        auto read_hex4 = [this](std::uint32_t& v) {
          v = 0;
          for (int k = 0; k < 4; ++k) {
            if (pos_ == end_) return fail("EOF while parsing a string");
            int h = hex_value(*pos_++);
            if (h < 0) return fail("invalid escape");
            v = (v << 4) | static_cast<std::uint32_t>(h);
          }
          return true;
        };
        std::uint32_t cp;
        if (!read_hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ == end_) return fail("EOF while parsing a string");
          if (pos_[0] != '\\') return fail("unexpected end of hex escape");
          if (end_ - pos_ < 2) return fail("EOF while parsing a string");
          if (pos_[1] != 'u') return fail("unexpected end of hex escape");
          pos_ += 2;
          std::uint32_t low;
          if (!read_hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(scratch_, cp);
        break;
      }
      default: return fail("invalid escape");
    }
    // The next plain run starts after the escape, so bytes already decoded are not copied twice.
    run = pos_;
  }
}

bool Reader::read_string(std::string& out) {
  std::string_view v;
  if (!parse_string(v)) return false;
  // Copies at once, since an escaped string's view points into scratch_, which the next string
  // read reuses.
  out.assign(v.data(), v.size());
  return true;
}

bool Reader::read_string_view(std::string_view& out) { return parse_string(out); }

// Expects pos_ on '{', as peek reported. One first_ flag serves every nesting level because the
// first next_key or next_element call clears it before any nested value is opened.
bool Reader::begin_object() {
  if (!enter()) return false;
  ++pos_;
  first_ = true;
  return true;
}

// Accepts '}' right after the brace or after a member and ',' only between members, then requires
// a quoted key; {"a":1,} fails with "trailing comma" on the brace. The key view may point into
// scratch_, so callers copy it before reading the value.
bool Reader::next_key(std::string_view& key, bool& more) {
  char c;
  if (!skip_ws_peek(c)) return fail("EOF while parsing an object");
  if (first_) {
    first_ = false;
    if (c == '}') {
      ++pos_;
      leave();
      more = false;
      return true;
    }
  } else if (c == '}') {
    ++pos_;
    leave();
    more = false;
    return true;
  } else if (c == ',') {
    ++pos_;
    if (!skip_ws_peek(c)) return fail("EOF while parsing a value");
    if (c == '}') return fail_peek("trailing comma");
  } else {
    return fail_peek("expected `,` or `}`");
  }
  if (c != '"') return fail_peek("key must be a string");
  more = true;
  return parse_string(key);
}

bool Reader::colon() {
  char c;
  if (!skip_ws_peek(c)) return fail("EOF while parsing an object");
  if (c != ':') return fail_peek("expected `:`");
  ++pos_;
  return true;
}

bool Reader::begin_array() {
  if (!enter()) return false;
  ++pos_;
  first_ = true;
  return true;
}

// After '[' either ']' or a value may come; after an element, ',' then a value, or ']'. pos_ is
// left on the element for the caller to read.
bool Reader::next_element(bool& more) {
  char c;
  if (!skip_ws_peek(c)) return fail("EOF while parsing a list");
  if (first_) {
    first_ = false;
    if (c == ']') {
      ++pos_;
      leave();
      more = false;
      return true;
    }
    more = true;
    return true;
  }
  if (c == ']') {
    ++pos_;
    leave();
    more = false;
    return true;
  }
  if (c != ',') return fail_peek("expected `,` or `]`");
  ++pos_;
  if (!skip_ws_peek(c)) return fail("EOF while parsing a value");
  if (c == ']') return fail_peek("trailing comma");
  more = true;
  return true;
}

bool Reader::skip_value() {
  Kind kind;
  if (!peek(kind)) return false;
  switch (kind) {
    case Kind::Null: return read_null();
    case Kind::Bool: {
      bool b;
      return read_bool(b);
    }
    case Kind::Number: {
      Number n;
      return read_number(n);
    }
    case Kind::String: {
      std::string_view s;
      return parse_string(s);
    }
    case Kind::Array: {
      if (!begin_array()) return false;
      bool more;
      while (true) {
        if (!next_element(more)) return false;
        if (!more) return true;
        if (!skip_value()) return false;
      }
    }
    case Kind::Object: {
      if (!begin_object()) return false;
      bool more;
      std::string_view key;
      while (true) {
        if (!next_key(key, more)) return false;
        if (!more) return true;
        if (!colon() || !skip_value()) return false;
      }
    }
  }
  return false;
}

// Any character but white space after the top-level value fails, with the column on that
// character.
bool Reader::finish() {
  char c;
  if (skip_ws_peek(c)) return fail_peek("trailing characters");
  return true;
}

// Only scalars are read past; for arrays and objects the error is placed where they start. A
// syntax error inside the scalar is reported instead of the type error.
bool Reader::invalid_type(std::string_view expected) {
  Kind kind;
  if (!peek(kind)) return false;
  std::string found;
  switch (kind) {
    case Kind::Null:
      if (!read_null()) return false;
      found = "null";
      break;
    case Kind::Bool: {
      bool b;
      if (!read_bool(b)) return false;
      found = b ? "boolean `true`" : "boolean `false`";
      break;
    }
    case Kind::Number: {
      Number n;
      if (!read_number(n)) return false;
      found = describe(n);
      break;
    }
    case Kind::String: {
      std::string_view s;
      if (!parse_string(s)) return false;
      found = describe_string(s);
      break;
    }
    case Kind::Array: found = "sequence"; break;
    case Kind::Object: found = "map"; break;
  }
  return fail(fmt::format("invalid type: {}, expected {}", found, expected));
}

bool Reader::invalid_number_type(const Number& found, std::string_view expected) {
  return fail(fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

bool Reader::invalid_value(const Number& found, std::string_view expected) {
  return fail(fmt::format("invalid value: {}, expected {}", describe(found), expected));
}

bool Reader::invalid_length(std::size_t length, std::string_view expected) {
  return fail(fmt::format("invalid length {}, expected {}", length, expected));
}

bool Reader::duplicate_field(std::string_view key) { return fail(fmt::format("duplicate field `{}`", key)); }

bool Reader::missing_field(std::string_view key) { return fail(fmt::format("missing field `{}`", key)); }

bool Reader::too_many_elements() { return fail_peek("trailing characters"); }

}  // namespace dk::json
