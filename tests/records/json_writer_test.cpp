/*
 * Tests the number and string writers that produce JSON text. Doubles and floats are written with
 * the shortest digits that read back to the same value. Those digits appear in plain decimal
 * inside an exponent window and in scientific form outside it, and non-finite values become null.
 * The fixed tables pin individual forms, and a round-trip test reads random doubles back with
 * strtod. laid_out rebuilds the expected form from the standard library's shortest digits, so
 * large samples can be checked against both the string and the buffer overloads.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "records/json_writer.hpp"
#include "records/number_chars.hpp"

namespace dk::json {
namespace {

// Both helpers use the overload that appends to a std::string, starting from an empty one.
std::string f64(double v) {
  std::string s;
  write_f64(s, v);
  return s;
}
std::string f32(float v) {
  std::string s;
  write_f32(s, v);
  return s;
}

TEST(JsonWriter, Float64Forms) {
  struct Case {
    double value;
    // Doubles stay plain for decimal exponents -5 to 15 and whole values gain .0, so 1e15 prints
    // all sixteen digits and 1e16 becomes 1e+16. Scientific exponents carry an explicit sign.
    const char* text;
  } cases[] = {
      {45, "45.0"},
      {-3, "-3.0"},
      {12.34, "12.34"},
      {0.1, "0.1"},
      {0.00012, "0.00012"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {1.234e-7, "1.234e-7"},
      {1e15, "1000000000000000.0"},
      {123456789012345.6, "123456789012345.6"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {1e100, "1e+100"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {100, "100.0"},
      {-0.5, "-0.5"},
      {0.30000000000000004, "0.30000000000000004"},
      {std::nan(""), "null"},
      {9007199254740992.0, "9007199254740992.0"},
      {12345678901234568.0, "1.2345678901234568e+16"},
      {1000000000000000.5, "1000000000000000.5"},
      {0.001, "0.001"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(f64(c.value), c.text) << c.text;
}

TEST(JsonWriter, Float32Forms) {
  struct Case {
    float value;
    // Floats use the narrower window of -6 to 12 and their own shortest digits. So 123456790528.0f
    // prints as 123456790000.0, and 1e13f as 1e+13.
    const char* text;
  } cases[] = {
      {1e-6f, "0.000001"}, {1e-7f, "1e-7"}, {1e13f, "1e+13"}, {1e12f, "1000000000000.0"},
      {0.1f, "0.1"},       {45.0f, "45.0"}, {-0.0f, "-0.0"},  {std::numeric_limits<float>::quiet_NaN(), "null"},
      {3.4028235e38f, "3.4028235e+38"}, {16777216.0f, "16777216.0"}, {16777218.0f, "16777218.0"},
      {123456790528.0f, "123456790000.0"}, {1e-5f, "0.00001"}, {0.001f, "0.001"}, {-2.5f, "-2.5"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
  };
  for (const auto& c : cases) EXPECT_EQ(f32(c.value), c.text) << c.text;
}

TEST(JsonWriter, Float64ShortestRoundTrip) {
  // Every written float reads back as the same bits.
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 20000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    double v;
    std::memcpy(&v, &x, sizeof v);
    // NaN and infinity patterns are skipped because they write as null, which cannot read back.
    if (!std::isfinite(v)) continue;
    std::string s = f64(v);
    EXPECT_EQ(std::strtod(s.c_str(), nullptr), v) << s;
  }
}

// The forms as the record conventions lay them out, from the shortest scientific digits, for the writer to match.
template <class F>
std::string laid_out(F v, int lo, int hi) {
  if (!std::isfinite(v)) return "null";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  std::string scientific(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr);
  std::string out;
  if (scientific[0] == '-') {
    out = "-";
    scientific.erase(0, 1);
  }
  // Worked example: 12.34 gives 1.234e+01, so exp10 is 1 and digits is 1234. Four digits exceed
  // exp10 + 1, so the point goes after the first two. 45 gives 4.5e+01, whose two digits fit
  // exactly, so no zeros are padded and .0 is added.
  const std::size_t e = scientific.find('e');
  const int exp10 = std::stoi(scientific.substr(e + 1));
  std::string digits;
  for (const char c : scientific.substr(0, e)) {
    if (c != '.') digits += c;
  }
  const auto n = static_cast<int>(digits.size());
  if (exp10 >= lo && exp10 <= hi) {
    // Negative exponents inside the window put -exp10 - 1 zeros after "0.". For example, 0.00012
    // is 1.2e-04, so three zeros precede 12.
    if (exp10 < 0) return out + "0." + std::string(static_cast<std::size_t>(-exp10 - 1), '0') + digits;
    if (n <= exp10 + 1) return out + digits + std::string(static_cast<std::size_t>(exp10 + 1 - n), '0') + ".0";
    return out + digits.substr(0, static_cast<std::size_t>(exp10) + 1) + "." +
           digits.substr(static_cast<std::size_t>(exp10) + 1);
  }
  // Outside the window only the first digit precedes the point, and a single digit drops the point
  // entirely, as in 1e-6.
  out += digits.substr(0, 1);
  if (n > 1) out += "." + digits.substr(1);
  return out + (exp10 < 0 ? "e-" : "e+") + std::to_string(exp10 < 0 ? -exp10 : exp10);
}

TEST(JsonWriter, FloatsAreLaidOutFromTheirShortestDigitsInBothForms) {
  // Float bit patterns across the whole range, random doubles, and whole numbers around the exact limits.
  std::vector<float> floats;
  // Stepping by 65521 samples about 65,550 patterns spread over all 2^32 float bits. These include
  // NaNs and infinities, which laid_out also maps to null.
  for (std::uint64_t bits = 0; bits < (std::uint64_t{1} << 32); bits += 65'521) {
    float v;
    const auto b = static_cast<std::uint32_t>(bits);
    std::memcpy(&v, &b, sizeof v);
    floats.push_back(v);
  }
  std::vector<double> doubles;
  std::uint64_t x = 0x2545F4914F6CDD1Dull;
  for (int i = 0; i < 40'000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    double v;
    std::memcpy(&v, &x, sizeof v);
    doubles.push_back(v);
    // Shifting by a bit-derived amount gives integer-valued doubles of many sizes. The next two
    // lines add values with three decimals and float multiples of 1/8.
    doubles.push_back(static_cast<double>(static_cast<std::int64_t>(x >> (x % 64))));
    doubles.push_back(static_cast<double>(x % 10'000'000) / 1000.0);
    floats.push_back(static_cast<float>(x % 100'000) / 8.0f);
  }
  // These cover integers around 2^24 and 2^53, where float and double stop holding every integer.
  // They also cover powers of ten from 1e-40 to 1e40, which for float run into denormals and
  // infinity.
  for (int k = -40; k <= 40; ++k) {
    floats.push_back(16'777'216.0f + static_cast<float>(k));
    doubles.push_back(9'007'199'254'740'992.0 + static_cast<double>(k));
    floats.push_back(std::pow(10.0f, static_cast<float>(k)));
    doubles.push_back(std::pow(10.0, static_cast<double>(k)));
  }
  // The pointer overloads write into a caller buffer of kMaxNumberChars and return the end
  // pointer. They must match the string overloads character for character.
  char buf[kMaxNumberChars];
  for (const float v : floats) {
    const std::string text = f32(v);
    ASSERT_EQ(text, laid_out(v, -6, 12));
    ASSERT_EQ(std::string(buf, write_f32(buf, v)), text);
  }
  for (const double v : doubles) {
    const std::string text = f64(v);
    ASSERT_EQ(text, laid_out(v, -5, 15));
    ASSERT_EQ(std::string(buf, write_f64(buf, v)), text);
  }
  ASSERT_EQ(std::string(buf, write_i64(buf, std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
}

TEST(JsonWriter, StringEscapes) {
  std::string out;
  write_string(out, "a\tb\nc\"d\\e\x01""f\x1f/\x7f\xc3\xa9\b\f\r");
  EXPECT_EQ(out, "\"a\\tb\\nc\\\"d\\\\e\\u0001f\\u001f/\x7f\xc3\xa9\\b\\f\\r\"");
  out.clear();
  // A NUL byte inside the text is escaped rather than ending the string.
  write_string(out, std::string("\0", 1));
  EXPECT_EQ(out, "\"\\u0000\"");
}

TEST(JsonWriter, Integers) {
  std::string out;
  write_i64(out, 0);
  out += ' ';
  write_i64(out, std::numeric_limits<std::int64_t>::min());
  out += ' ';
  write_u64(out, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(out, "0 -9223372036854775808 18446744073709551615");
}

}  // namespace
}  // namespace dk::json
