#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding) for secrets and signatures: a strict reader that accepts only
// the canonical text of some bytes, and the padded writer.
#include <optional>
#include <string>
#include <string_view>

namespace dk {

// The bytes of a padded standard Base64 text, or none: the length must be a multiple of four, only letters, digits,
// "+" and "/" before at most two final "=", no blanks or line breaks, and the unused low bits of the last character
// zero (so every byte string has exactly one accepted text). The empty text is the empty string.
std::optional<std::string> base64_decode_strict(std::string_view text);

// Padded standard Base64 of the bytes.
std::string base64_encode(std::string_view bytes);

}  // namespace dk
