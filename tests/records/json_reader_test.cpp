/*
 * Tests the generic JSON reader in Value::parse and the Value tree it builds. Parse failures come
 * back as a message ending in a line and a column, which the helper turns into plain strings.
 * Successes are inspected through as_array, as_number, as_string, find and dump. The tests pin
 * error positions, the nesting limit, string decoding, the number kind each literal gets, exact
 * double rounding, and how objects order and repeat keys.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>

#include "records/codec.hpp"
#include "records/json_value.hpp"

namespace dk::json {
namespace {

// Maps any successful parse to "ok" so valid and invalid inputs compare as strings in one table.
std::string parse_error(std::string_view text) {
  auto v = Value::parse(text);
  return v ? std::string("ok") : v.error();
}

TEST(JsonReader, SyntaxErrorsCarryPositions) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trUe", "expected ident at line 1 column 3"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 7"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}\n\n x", "trailing characters at line 3 column 2"},
      {"@", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

TEST(JsonReader, NestingIsLimited) {
  // All-open input fails when the 128th bracket is reached, hence column 128, while 100 levels
  // opened and closed stay within the limit.
  std::string deep(200, '[');
  EXPECT_EQ(parse_error(deep), "recursion limit exceeded at line 1 column 128");
  std::string ok = std::string(100, '[') + std::string(100, ']');
  EXPECT_EQ(parse_error(ok), "ok");
}

TEST(JsonReader, StringsDecode) {
  auto v = Value::parse(R"(["\u00e9\ud83d\ude00", "a\/b", "\u0000"])");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->as_array()[0].as_string(), "\xc3\xa9\xf0\x9f\x98\x80");
  EXPECT_EQ(v->as_array()[1].as_string(), "a/b");
  // The escaped zero survives as a real NUL byte, so the expected length-1 string is built
  // explicitly rather than from a C string.
  EXPECT_EQ(v->as_array()[2].as_string(), std::string("\0", 1));
}

TEST(JsonReader, NumbersKeepTheirKind) {
  // Non-negative integers read as UInt and negative ones as Int. A fraction, an exponent or the
  // literal -0 makes a Float, which keeps the sign of zero. 2^64 no longer fits UInt and falls
  // back to Float, while INT64_MIN still fits Int. 1e-400 underflows to 0.0 instead of failing
  // like 1e400.
  auto v = Value::parse("[5, -5, 5.0, 5e0, -0, 18446744073709551615, 18446744073709551616, -9223372036854775808, 1e-400]");
  ASSERT_TRUE(v) << v.error();
  const auto& a = v->as_array();
  EXPECT_EQ(a[0].as_number().type, Number::Type::UInt);
  EXPECT_EQ(a[1].as_number().type, Number::Type::Int);
  EXPECT_EQ(a[2].as_number().type, Number::Type::Float);
  EXPECT_EQ(a[3].as_number().type, Number::Type::Float);
  EXPECT_EQ(a[4].as_number().type, Number::Type::Float);
  EXPECT_TRUE(std::signbit(a[4].as_number().f));
  EXPECT_EQ(a[5].as_number().u, 18446744073709551615ull);
  EXPECT_EQ(a[6].as_number().type, Number::Type::Float);
  EXPECT_EQ(a[7].as_number().i, INT64_MIN);
  EXPECT_EQ(a[8].as_number().f, 0.0);
}

// Decimal texts of every shape read to the same double as the C library's correctly rounded strtod.
TEST(JsonReader, FloatsAreCorrectlyRounded) {
  std::mt19937_64 rng(3);
  const char* fixed[] = {"0.1", "4512.25", "9007199254740993.0", "1e22", "1e23", "123456789012345678.9", "2.2250738585072011e-308",
                         "4.9e-324", "0.30000000000000004", "-1.5e-7", "1.7976931348623157e308", "0.000000000000000000001"};
  auto check = [](const std::string& text) {
    auto v = Value::parse(text);
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(v->as_number().as_f64(), std::strtod(text.c_str(), nullptr)) << text;
  };
  for (const char* t : fixed) check(t);
  for (int i = 0; i < 20000; ++i) {
    // Random texts have up to eight integer digits and up to nine fraction digits. Every third one
    // also gets an exponent from -30 to 29, taken from rng() % 60 - 30.
    std::string t = std::to_string(rng() % 100000000) + "." + std::to_string(rng() % 1000000000);
    if (i % 3 == 0) t += "e" + std::to_string(static_cast<int>(rng() % 60) - 30);
    check(t);
  }
}

TEST(JsonValue, ObjectsSortKeysAndKeepTheLastRepeat) {
  auto v = Value::parse(R"({"b":1,"a":{"z":null,"y":[true,false]},"b":2,"c":"\u0001"})");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->dump(), R"({"a":{"y":[true,false],"z":null},"b":2,"c":"\u0001"})");
}

TEST(JsonValue, RepeatsKeptOnRequestCountOnceForLookupWritingAndComparison) {
  EXPECT_EQ(Value::parse(R"({"k":1,"k":2})")->as_object().size(), 1u);  // by default the last one is kept
  // With keep_all the members are ordered by key and repeats stay in text order, so "a" comes
  // first and the three "k" values sit at indexes 1 to 3.
  auto v = Value::parse(R"({"k":"first","a":0,"k":"second","k":"third"})", RepeatedKeys::keep_all);
  ASSERT_TRUE(v) << v.error();
  const Value::Object& members = v->as_object();
  ASSERT_EQ(members.size(), 4u);  // every member, the repeats in the text's order
  EXPECT_EQ(members[1].second, Value("first"));
  EXPECT_EQ(members[3].second, Value("third"));
  // find, dump and equality all see only the last repeat of a key.
  ASSERT_NE(v->find("k"), nullptr);
  EXPECT_EQ(*v->find("k"), Value("third"));
  EXPECT_EQ(v->find("a")->as_number().u, 0u);
  EXPECT_EQ(v->find("b"), nullptr);
  EXPECT_EQ(v->dump(), R"({"a":0,"k":"third"})");
  EXPECT_EQ(*v, Value::object({{"a", Value(0)}, {"k", Value("third")}}));
  EXPECT_FALSE(*v == Value::object({{"a", Value(0)}, {"k", Value("first")}}));

  // set replaces every repeat of the key with a single member, leaving two.
  v->set("k", Value("set"));
  EXPECT_EQ(v->as_object().size(), 2u);
  EXPECT_EQ(v->dump(), R"({"a":0,"k":"set"})");
}

}  // namespace
}  // namespace dk::json
