/*
 * Produces the parts of a signed Kraken futures call: the encoded form body, a nonce and the
 * Authent signature. kraken_sign_request takes the encoded body, a nonce from kraken_next_nonce
 * and the endpoint path. Every caller draws from the one shared counter.
 */
#include "kraken/signing.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>

#include "core/base64.hpp"
#include "core/text.hpp"

namespace dk {

std::string kraken_form_encode(const KrakenParams& params) {
  std::string out;
  for (const auto& [key, value] : params) {
    if (!out.empty()) out += '&';
    out += key;
    out += '=';
    percent_encode_into(out, value);
  }
  return out;
}

std::string kraken_next_nonce(KrakenNonceCounter& counter, std::int64_t clock_ms) {
  const std::uint64_t now = clock_ms < 0 ? 0 : static_cast<std::uint64_t>(clock_ms);
  std::uint64_t last = counter.last.load(std::memory_order_relaxed);
  std::uint64_t next = 0;
  // When another thread moves last in between, compare_exchange_weak reloads it and next is
  // recomputed, so no two callers get the same nonce. Clock 1000 after last 1000 gives 1001; clock
  // 995 after last 1001 gives 1002.
  do {
    next = std::max(now, last + 1);
  } while (!counter.last.compare_exchange_weak(last, next, std::memory_order_acq_rel, std::memory_order_relaxed));
  return std::to_string(next);
}

Result<std::string> kraken_sign_request(std::string_view secret, std::string_view post_data, std::string_view nonce,
                                        std::string_view path) {
  std::optional<std::string> key = base64_decode_strict(secret);
  if (!key) return fail(std::string(kKrakenBadSecret));

  std::string message;
  message.reserve(post_data.size() + nonce.size() + path.size());
  message.append(post_data).append(nonce).append(path);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // The HMAC signs the SHA-256 digest of post_data, nonce and path, taken in that order, not the
  // message itself.
  SHA256(reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest);

  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_size = 0;
  // HMAC with an empty key is valid; OpenSSL wants a non-null pointer for it.
  static const unsigned char kNoKey = 0;
  const unsigned char* key_bytes = key->empty() ? &kNoKey : reinterpret_cast<const unsigned char*>(key->data());
  if (HMAC(EVP_sha512(), key_bytes, static_cast<int>(key->size()), digest, sizeof digest, mac, &mac_size) == nullptr) {
    return fail("could not compute the Kraken signature");
  }
  return base64_encode(std::string_view(reinterpret_cast<const char*>(mac), mac_size));
}

}  // namespace dk
