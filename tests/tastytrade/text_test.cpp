// The texts made from numbers and page input: prices, the bracket line's prices, order ids, path segments and
// underlyings.
#include <gtest/gtest.h>

#include <limits>

#include "tastytrade/text.hpp"

namespace dk {
namespace {

// Prices are written as the shortest text that reads back as the same double, with no ".0" and no
// exponent, even for 1e21 and 1e-7; 0.1 + 0.2 keeps all 17 digits.
TEST(TastyText, Prices) {
  const std::vector<std::pair<double, std::string>> cases = {
      {185.0, "185"}, {185.25, "185.25"}, {0.0001, "0.0001"}, {1e-7, "0.0000001"}, {2.5, "2.5"},
      {-3.0, "-3"},   {0.1 + 0.2, "0.30000000000000004"},       {1e21, "1000000000000000000000"}, {0.0, "0"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(tasty_price_text(value), text) << value;
}

// In the bracket line a whole number keeps ".0", an exponent appears from 1e-5 down and from 1e16
// up, 9999999999999998 stays plain, and a null pointer gives "None".
TEST(TastyText, BracketLinePrices) {
  const std::vector<std::pair<double, std::string>> cases = {
      {190.0, "Some(190.0)"},     {190.25, "Some(190.25)"}, {0.0001, "Some(0.0001)"}, {0.00001, "Some(1e-5)"},
      {1.5e-7, "Some(1.5e-7)"},   {1e16, "Some(1e16)"},     {2.5e20, "Some(2.5e20)"}, {9999999999999998.0, "Some(9999999999999998.0)"},
      {-0.5, "Some(-0.5)"},       {0.0, "Some(0.0)"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(tasty_debug_price(&value), text) << value;
  EXPECT_EQ(tasty_debug_price(nullptr), "None");
}

// Ids given as numbers or numeric strings are written as plain digits of any length, and 1e3
// becomes 1000; anything else, including a null pointer, gives "0".
TEST(TastyText, OrderIds) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"12345", "12345"},
      {R"("12345")", "12345"},
      {"18446744073709551615", "18446744073709551615"},
      {R"("123456789012345678901234567890")", "123456789012345678901234567890"},
      {"-7", "-7"},
      {"1.5", "1.5"},
      {"1e3", "1000"},
      {R"("1e3")", "1000"},
      {R"("abc")", "0"},
      {"null", "0"},
      {"true", "0"},
  };
  for (const auto& [json_text, expected] : cases) {
    const json::Value v = json::Value::parse(json_text).value();
    EXPECT_EQ(tasty_id_text(&v), expected) << json_text;
  }
  EXPECT_EQ(tasty_id_text(nullptr), "0");
}

// Reserved characters and every non-ASCII byte are percent-encoded, and "." and ".." are encoded
// in full so they cannot act as dot segments, while "..." is left as it is.
TEST(TastyText, PathSegments) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"5WT00001", "5WT00001"}, {"../1", "..%2F1"},     {"1?x=2", "1%3Fx%3D2"}, {"1#f", "1%23f"}, {"BRK/B", "BRK%2FB"},
      {"BRK.B", "BRK.B"},       {"..", "%2E%2E"},       {".", "%2E"},           {"...", "..."},   {"a b%", "a%20b%25"},
      {"é", "%C3%A9"},          {std::string("a\0b", 3), "a%00b"}};
  for (const auto& [value, segment] : cases) EXPECT_EQ(tasty_path_segment(value), segment) << value;
  for (const std::string id : {"4242", "abc-DEF-9"}) EXPECT_TRUE(tasty_is_order_id(id)) << id;
  // Only letters, digits and hyphens make an order id, so these all fail, including the empty one.
  for (const std::string id : {"", "1.2", "1/2", "1 2", "1_2", "é"}) EXPECT_FALSE(tasty_is_order_id(id)) << id;
}

// Unicode spaces such as the no-break and em space are trimmed, full case mapping turns ß into SS
// and the fi ligature into FI, and an invalid byte becomes the UTF-8 replacement character.
TEST(TastyText, Underlyings) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" spy ", "SPY"},         {"\u00a0\u2003qqq\n", "QQQ"}, {"straße", "STRASSE"}, {"ﬁx", "FIX"},
      {"brk.b", "BRK.B"},       {"éa", "ÉA"},                  {"", ""},                {std::string("a\xff"), "A\xEF\xBF\xBD"}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(tasty_normalise_underlying(text), expected) << text;
}

}  // namespace
}  // namespace dk
