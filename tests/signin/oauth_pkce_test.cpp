// The proof-key values: URL-safe Base64 without padding, the S256 challenge, and the random values' forms.
#include <gtest/gtest.h>

#include <set>

#include "signin/oauth_pkce.hpp"

namespace dk {
namespace {

// Every three bytes give four characters, and a final one or two bytes give two or three
// characters with no '=' padding. The alphabet uses '-' and '_' in the last two places.
TEST(OAuthPkce, Base64UrlWithoutPadding) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},         {"f", "Zg"},          {"fo", "Zm8"},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"\xfb\xff", "-_8"}, {"\xff\xfe\xfd", "__79"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(base64url_no_padding(bytes), text);
}

TEST(OAuthPkce, ChallengeIsTheS256OfTheVerifier) {
  // The example of RFC 7636, appendix B.
  EXPECT_EQ(oauth_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(OAuthPkce, RandomValuesHaveTheirLengthAndAlphabet) {
  std::set<std::string> seen;
  // A value of n random bytes encodes to 4n/3 characters when n is a multiple of three: 48 bytes
  // give 64 and 24 bytes give 32.
  for (const auto& [bytes, chars] : std::vector<std::pair<std::size_t, std::size_t>>{{48, 64}, {24, 32}}) {
    for (int i = 0; i < 20; ++i) {
      auto value = oauth_random_b64(bytes);
      ASSERT_TRUE(value);
      EXPECT_EQ(value->size(), chars);
      EXPECT_EQ(value->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                std::string::npos);
      seen.insert(*value);
    }
  }
  // All 40 draws across both sizes must differ.
  EXPECT_EQ(seen.size(), 40u);
  // A SHA-256 digest is 32 bytes, which encodes to 43 unpadded characters.
  EXPECT_EQ(oauth_challenge(oauth_random_b64(48).value()).size(), 43u);
}

}  // namespace
}  // namespace dk
