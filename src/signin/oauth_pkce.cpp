/*
 * Builds the proof-key values with OpenSSL. The random bytes and the SHA-256 digest both pass
 * through base64url_no_padding.
 */
#include "signin/oauth_pkce.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <vector>

#include "core/base64.hpp"

namespace dk {

std::string base64url_no_padding(std::string_view bytes) {
  std::string out = base64_encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

Result<std::string> oauth_random_b64(std::size_t n) {
  std::vector<unsigned char> bytes(n);
  // Zero bytes skip the random source and give an empty text; on failure only the first queued
  // OpenSSL error is reported.
  if (n > 0 && RAND_bytes(bytes.data(), static_cast<int>(n)) != 1) {
    std::array<char, 256> text{};
    ERR_error_string_n(ERR_get_error(), text.data(), text.size());
    return fail(std::string("the random source failed: ") + text.data());
  }
  return base64url_no_padding(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string oauth_challenge(std::string_view verifier) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest.data());
  return base64url_no_padding(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace dk
