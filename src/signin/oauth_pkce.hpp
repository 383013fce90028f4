#pragma once
// The proof-key values of a browser sign-in (RFC 7636, method S256): a random verifier, its challenge, and the
// random state that ties the browser's callback to the sign-in that sent it.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace dk {

// URL-safe Base64 ("-" and "_") without padding (RFC 4648).
std::string base64url_no_padding(std::string_view bytes);

// `n` bytes of the operating system's random source as URL-safe Base64 without padding; the random source's error
// text when it fails. 48 bytes give the 64-character verifier, 24 bytes the 32-character state.
Result<std::string> oauth_random_b64(std::size_t n);

// The SHA-256 digest of the verifier's characters as URL-safe Base64 without padding (43 characters).
std::string oauth_challenge(std::string_view verifier);

}  // namespace dk
