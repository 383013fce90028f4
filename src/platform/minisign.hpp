#pragma once
// minisign signatures (Ed25519) as the updater checks them: the public-key file, the signature file with its
// trusted comment, and the verification of both signatures.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace dk::platform {

// Standard Base64 with padding; nullopt on anything else.
std::optional<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest of the data
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};  // covers signature || trusted comment
};

// The text of a public-key file ("untrusted comment: ..." then the key line), or the key line alone.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
// The text of a signature file: untrusted comment, signature line, trusted comment, global signature line.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view data);

// The updater's form: the key and the signature are each the Base64 text of the whole minisign file. Refuses an
// empty signature as unsigned.
Result<void> verify_update_signature(std::string_view public_key_base64, std::string_view signature_base64,
                                     std::string_view data);

}  // namespace dk::platform
