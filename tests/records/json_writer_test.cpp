#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "records/json_writer.hpp"

namespace dk::json {
namespace {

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
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(f64(c.value), c.text) << c.text;
}

TEST(JsonWriter, Float32Forms) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {1e-6f, "0.000001"}, {1e-7f, "1e-7"}, {1e13f, "1e+13"}, {1e12f, "1000000000000.0"},
      {0.1f, "0.1"},       {45.0f, "45.0"}, {-0.0f, "-0.0"},  {std::numeric_limits<float>::quiet_NaN(), "null"},
      {3.4028235e38f, "3.4028235e+38"},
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
    if (!std::isfinite(v)) continue;
    std::string s = f64(v);
    EXPECT_EQ(std::strtod(s.c_str(), nullptr), v) << s;
  }
}

TEST(JsonWriter, StringEscapes) {
  std::string out;
  write_string(out, "a\tb\nc\"d\\e\x01""f\x1f/\x7f\xc3\xa9\b\f\r");
  EXPECT_EQ(out, "\"a\\tb\\nc\\\"d\\\\e\\u0001f\\u001f/\x7f\xc3\xa9\\b\\f\\r\"");
  out.clear();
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
