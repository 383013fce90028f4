// Strict standard Base64: exactly one accepted text per byte string, and the padded writer that produces it.
#include "core/base64.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace dk {
namespace {

// Each pass checks the current string before appending one byte, so lengths 0 through 299 are
// covered; i * 37 wraps modulo 256 in the char, and since 37 is odd the first 256 values hit every
// byte value once.
TEST(Base64, RoundTripsEveryLengthAndByte) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(base64_decode_strict(base64_encode(bytes)), bytes) << i;
    bytes.push_back(static_cast<char>(i * 37));
  }
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
}

// Each refused text is a near miss of a valid one: short or surplus padding, nonzero spare bits as
// in "Zh==", white space, the URL-safe alphabet, or padding in the middle.
TEST(Base64, RefusesEverythingButTheCanonicalText) {
  const std::vector<std::string> refused = {
      "Zg",   "Zg=",      "Zh==", "Zm9=", "Zm8=\n", " Zm8=",    "Zm 8=",  "Zm8=Zm8=",
      "-_8=", "Zg==Zg==", "====", "Z===", "Zm=8",   "Zm9v\r\n", "Zm9vYg", "Zm9vYg=",
  };
  for (const std::string& text : refused) EXPECT_EQ(base64_decode_strict(text), std::nullopt) << text;
  EXPECT_EQ(base64_decode_strict(""), std::string());
  EXPECT_EQ(base64_decode_strict("Zm9vYg=="), "foob");
}

}  // namespace
}  // namespace dk
