#include <gtest/gtest.h>

#include <string>

#include "settings/address_rule.hpp"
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

TEST(AddressRule, AcceptsAbsoluteHttpAddressesOnly) {
  struct Case {
    const char* text;
    bool accepted;
  };
  const Case cases[] = {
      {"http://localhost:8766", true},
      {"https://forecast.example.com/api/v1?x=1#top", true},
      {"HTTP://Example.COM:9000", true},
      {"http://127.0.0.1:8080/v1/chat/completions", true},
      {"http://[::1]:8767/v1", true},
      {"http://user:pw@host/", true},
      {"http:host.example", true},  // the special-scheme form without slashes
      {"  http://localhost  ", true},
      {"", false},
      {"ftp://files.example.com", false},
      {"not an address", false},
      {"localhost:8766", false},
      {"/v1/chat/completions", false},
      {"http://", false},
      {"https:///", false},
      {"http://host:99999", false},
      {"http://host:80a", false},
      {"http://exa mple.com", false},
      {"http://a<b/", false},
      {"http://1.2.3.256/", false},
      {"http://[::1/", false},
      {"http://[zz]/", false},
      {"javascript:alert(1)", false},
      {"1http://host", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_http_address(c.text), c.accepted) << c.text;
}

}  // namespace
}  // namespace dk
