/*
 * Checks json_number_or_text, which turns one JSON value, or no value, into a double. Numbers pass
 * through, strings holding a complete decimal number or one of the infinity and NaN words shown
 * are parsed, and anything else gives 0. The read helper also requires the NumberOrText field
 * reader to agree, both from text and from a parsed tree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "records/number_or_text.hpp"

namespace dk {
namespace {

// The number read from one JSON value ("absent" for no value), written as a 64-bit float.
std::string read(std::string_view json_text) {
  double n = 0;
  // The word absent stands for no value at all, passed as a null pointer.
  if (json_text == "absent") {
    n = json_number_or_text(nullptr);
  } else {
    auto v = json::Value::parse(json_text).value();
    n = json_number_or_text(&v);
    // The one-pass field reader agrees with the value reader, from the text and from the tree.
    EXPECT_EQ(std::to_string(json::read_json<NumberOrText>(json_text)->value), std::to_string(n)) << json_text;
    EXPECT_EQ(std::to_string(json::read_value<NumberOrText>(v)->value), std::to_string(n)) << json_text;
  }
  std::string out;
  json::write_f64(out, n);
  // Non-finite results are replaced with fixed words so the table can name them.
  if (std::isinf(n)) out = n > 0 ? "inf" : "-inf";
  if (std::isnan(n)) out = "nan";
  return out;
}

TEST(NumberOrText, Forms) {
  // Exponents outside double range saturate rather than fail: "1e400" gives inf and "1e-400" gives
  // 0, while "0.00001e310" scales back to 1e+305 and "5e-324" keeps the smallest subnormal.
  // Surrounding spaces, a comma, a hex prefix or a partial word turn the whole string into 0.
  struct Case {
    const char* value;
    const char* number;
  } cases[] = {
      {"12", "12.0"},
      {"-3.5", "-3.5"},
      {"18446744073709551615", "1.8446744073709552e+19"},
      {R"("185.10")", "185.1"},
      {R"("+2")", "2.0"},
      {R"("-0.5")", "-0.5"},
      {R"("1e3")", "1000.0"},
      {R"("1E-2")", "0.01"},
      {R"(".5")", "0.5"},
      {R"("12.")", "12.0"},
      {R"("-0")", "-0.0"},
      {R"("1e400")", "inf"},
      {R"("-1e400")", "-inf"},
      {R"("1e-400")", "0.0"},
      {R"("0.00001e310")", "1e+305"},
      {R"("123456e-330")", "0.0"},
      {R"("5e-324")", "5e-324"},
      {R"("1e-500000000000")", "0.0"},
      {R"("1e500000000000")", "inf"},
      {R"("Infinity")", "inf"},
      {R"("-INF")", "-inf"},
      {R"("NaN")", "nan"},
      {R"("")", "0.0"},
      {R"("abc")", "0.0"},
      {R"(" 12")", "0.0"},
      {R"("12 ")", "0.0"},
      {R"("1,000")", "0.0"},
      {R"(".")", "0.0"},
      {R"("e5")", "0.0"},
      {R"("1e")", "0.0"},
      {R"("0x10")", "0.0"},
      {R"("infinit")", "0.0"},
      {R"j("nan(1)")j", "0.0"},
      {R"("--1")", "0.0"},
      {"null", "0.0"},
      {"true", "0.0"},
      {"[1]", "0.0"},
      {R"({"a":1})", "0.0"},
      {"absent", "0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.value), c.number) << c.value;
}

TEST(NumberOrText, AsAListOfFields) {
  // In a list each element falls back to 0 on its own, so only broken JSON such as the trailing
  // comma fails the read.
  auto r = json::read_json<std::vector<NumberOrText>>(R"([1, "2.5", null, {"x":[1,2]}, "x", [], false])");
  ASSERT_TRUE(r);
  std::string written = json::to_json(*r);
  EXPECT_EQ(written, "[1.0,2.5,0.0,0.0,0.0,0.0,0.0]");
  EXPECT_FALSE(json::read_json<std::vector<NumberOrText>>(R"([1, "2.5",])"));
}

}  // namespace
}  // namespace dk
