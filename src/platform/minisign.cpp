/*
 * Checks minisign-format signatures with OpenSSL. Text is split into trimmed, non-empty lines. The
 * key and signature lines are Base64-decoded and sliced into fixed fields: two algorithm bytes, an
 * eight-byte key id, then the key or the signature. verify_minisign then runs two Ed25519 checks.
 * verify_update_signature chains these steps for the updater, where each file arrives
 * Base64-encoded as a whole, so its inner lines are decoded a second time.
 */
#include "platform/minisign.hpp"

#include <openssl/evp.h>

#include <memory>
#include <vector>

namespace dk::platform {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Returns the index of c in the Base64 alphabet, which is the six bits it stands for, or -1 for
// any other character, which the decoder rejects.
int sextet(char c) {
  const auto pos = kAlphabet.find(c);
  return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trim_line(std::string_view s) {
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  return s;
}

// Blank and whitespace-only lines are dropped and CR is trimmed, so the parsers' line counts
// ignore empty lines and CRLF endings.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = trim_line(text.substr(0, nl));
    if (!line.empty()) lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

// Reads exactly 64 bytes from sig, so callers pass one of the 64-byte signature arrays. Any
// OpenSSL failure, including a rejected key, is reported as a mismatch.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::uint8_t* sig, std::string_view data) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig, 64, reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

// Returns nullopt unless OpenSSL produced the full 64-byte digest.
std::optional<std::string> blake2b512(std::string_view data) {
  std::string out(64, '\0');
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &len, EVP_blake2b512(),
                 nullptr) != 1 ||
      len != 64) {
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  // Each group of four characters yields three bytes, less one for each '=' at its end. For
  // example, a 100-character line with one '=' gives 25*3-1 = 74 bytes. Whitespace inside the text
  // is not accepted.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=') {
        // Padding only in the last group, only at its end.
        if (i + 4 != text.size() || k < 2) return std::nullopt;
        ++pad;
        v[k] = 0;
      } else {
        if (pad > 0) return std::nullopt;
        v[k] = sextet(c);
        if (v[k] < 0) return std::nullopt;
      }
    }
    // Packs the four six-bit values into a 24-bit number, most significant first; padded positions
    // contribute zero.
    const std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                            (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
    out += static_cast<char>((n >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

// Inverse of base64_decode: a final group holding one byte gets "==" and one holding two bytes
// gets "=". For example, 64 bytes make 21 full groups plus one byte, giving 88 characters ending
// in "==".
std::string base64_encode(std::string_view bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<std::uint8_t>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  auto lines = lines_of(text);
  // The comment line is optional; after it, exactly one non-empty line must remain.
  if (!lines.empty() && lines.front().starts_with("untrusted comment:")) lines.erase(lines.begin());
  if (lines.size() != 1) return fail("the public key is not a minisign key");
  auto raw = base64_decode(lines.front());
  // The 42 bytes are "Ed", the 8-byte key id at 2..9 and the 32-byte Ed25519 key at 10..41.
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") return fail("the public key is not a minisign Ed25519 key");
  MinisignPublicKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with("trusted comment: ")) {
    return fail("the signature is not a minisign signature");
  }
  auto raw = base64_decode(lines[1]);
  // The 74 bytes are two algorithm bytes, the 8-byte key id and the 64-byte signature.
  if (!raw || raw->size() != 74) return fail("the signature is not a minisign signature");
  MinisignSignature sig;
  const std::string_view alg = std::string_view(*raw).substr(0, 2);
  if (alg == "ED") {
    sig.prehashed = true;
  } else if (alg != "Ed") {
    return fail("the signature uses an unknown algorithm");
  }
  std::copy(raw->begin() + 2, raw->begin() + 10, sig.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), sig.signature.begin());
  // 17 is the length of "trusted comment: "; the rest of the line is kept exactly as signed.
  sig.trusted_comment = std::string(lines[2].substr(17));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return fail("the signature is not a minisign signature");
  std::copy(global->begin(), global->end(), sig.global_signature.begin());
  return sig;
}

Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view data) {
  if (key.key_id != signature.key_id) return fail("the update was signed with another key");
  std::optional<std::string> digest;
  if (signature.prehashed) {
    digest = blake2b512(data);
    if (!digest) return fail("could not hash the update");
    // data now views the digest, which is declared outside the branch so that it outlives the
    // check below.
    data = *digest;
  }
  if (!ed25519_verify(key.key, signature.signature.data(), data)) {
    return fail("the update signature does not match the package");
  }
  // The global signature covers the raw 64 signature bytes followed by the trusted comment text,
  // so a changed comment fails even when the data verifies.
  std::string global(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  global += signature.trusted_comment;
  if (!ed25519_verify(key.key, signature.global_signature.data(), global)) {
    return fail("the update signature's trusted comment does not match");
  }
  return {};
}

Result<void> verify_update_signature(std::string_view public_key_base64, std::string_view signature_base64,
                                     std::string_view data) {
  // Checked before the key, so an unsigned update is reported as unsigned whatever the key holds.
  if (trim_line(signature_base64).empty()) return fail("the update is not signed");
  auto key_text = base64_decode(trim_line(public_key_base64));
  if (!key_text) return fail("the configured update key is not Base64");
  auto key = parse_minisign_public_key(*key_text);
  if (!key) return fail(std::move(key).error());
  auto sig_text = base64_decode(trim_line(signature_base64));
  if (!sig_text) return fail("the update signature is not Base64");
  auto sig = parse_minisign_signature(*sig_text);
  if (!sig) return fail(std::move(sig).error());
  return verify_minisign(*key, *sig, data);
}

}  // namespace dk::platform
