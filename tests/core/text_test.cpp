// The one text module: strict UTF-8 by every entry point, its lossy repair, white space and ASCII case.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

#include "core/text.hpp"

namespace dk {
namespace {

TEST(TrimWhiteSpace, DropsUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"  key  ", "key"},
      {"\t\r\nkey\v\f", "key"},
      {"\u00a0\u3000key\u2009\u205f", "key"},  // no-break, ideographic, thin and math spaces
      {"\u0085key\u2028", "key"},
      {"k e y", "k e y"},                        // inner blanks stay
      {"\u200bkey", "\u200bkey"},                // zero-width space is not white space
      {"   ", ""},
      {"\u3000", ""},
      {"", ""},
      {"sk-ü\u00a0", "sk-ü"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(ValidUtf8, RejectsMalformedText) {
  EXPECT_TRUE(is_valid_utf8("plain ascii"));
  EXPECT_TRUE(is_valid_utf8("π ≈ 3.14 🙂"));
  for (const char* bad : {"\xff", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "abc\xe2\x82"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
}

TEST(Utf8, StrictAndLossy) {
  EXPECT_TRUE(is_valid_utf8("plain \xE2\x82\xAC \xF0\x9F\x93\x88"));
  for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80", "\xE2\x82"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
  EXPECT_EQ(to_utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

// The eight-byte ASCII steps never skip a bad byte, wherever it sits, and the per-sequence length used by the
// readers agrees with the whole-text check.
TEST(ValidUtf8, EveryPositionAndEveryEntryPointAgree) {
  for (const std::string bad : {"\xff", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82"}) {
    for (std::size_t at = 0; at <= 20; ++at) {
      const std::string text = std::string(at, 'a') + bad + std::string(20 - at, 'b');
      EXPECT_FALSE(is_valid_utf8(text)) << at;
      EXPECT_FALSE(is_valid_utf8(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) << at;
      const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
      EXPECT_EQ(utf8_sequence_length(p, p + bad.size()), 0u) << at;
      EXPECT_EQ(to_utf8_lossy(text).find('\xff'), std::string::npos);
    }
  }
  const std::string good = std::string(13, 'a') + "\xe2\x82\xac" + std::string(9, 'b') + "\xf0\x9f\x93\x88";
  EXPECT_TRUE(is_valid_utf8(good));
  EXPECT_EQ(to_utf8_lossy(good), good);
}

TEST(AsciiCase, FoldsLettersOnly) {
  EXPECT_EQ(ascii_lowercase("HTTP://Kronos.Local:8766/\xc3\x84"), "http://kronos.local:8766/\xc3\x84");
  EXPECT_TRUE(equal_ignoring_ascii_case("Content-Type", "content-TYPE"));
  EXPECT_FALSE(equal_ignoring_ascii_case("Content-Type", "Content-Typ"));
  EXPECT_FALSE(equal_ignoring_ascii_case("\xc3\x84", "\xc3\xa4"));
}

// Order quantities and prices go to brokers as text: shortest round trip, never an exponent, no ".0".
TEST(NumberText, ShortestPositionalForm) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {2, "2"},
      {0.5, "0.5"},
      {1e-7, "0.0000001"},
      {1e21, "1000000000000000000000"},
      {65000.5, "65000.5"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-3, "-3"},
      {185.0, "185"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(number_text(c.value), c.text) << c.text;
  const std::string tiny = number_text(std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(tiny.substr(0, 4), "0.00");
  double back = 0;
  std::from_chars(tiny.data(), tiny.data() + tiny.size(), back);
  EXPECT_EQ(back, std::numeric_limits<double>::denorm_min());
}

}  // namespace
}  // namespace dk
