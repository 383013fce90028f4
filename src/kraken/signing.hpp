#pragma once
// Kraken futures authentication: the form-encoded parameters that are both sent and signed, the process's nonces
// (unique and increasing even when the clock stands still or steps back), and the Authent signature.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace dk {

// (key, value) pairs in the order they are sent; keys are written as given.
using KrakenParams = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kKrakenBadSecret = "API secret is not valid base64 — re-copy it from Kraken.";

// "key=value&..." with each value percent-encoded byte by byte (RFC 3986 unreserved bytes kept, "%XX" upper-case
// hex for the rest, a blank as %20); the empty list gives "".
std::string kraken_form_encode(const KrakenParams& params);

// The last nonce handed out; 0 at start. Lock-free.
struct KrakenNonceCounter {
  std::atomic<std::uint64_t> last{0};
};

// max(clock, last + 1) as decimal text; a clock before the epoch counts as 0.
std::string kraken_next_nonce(KrakenNonceCounter& counter, std::int64_t clock_ms);

// Base64 of HMAC-SHA512, keyed with the Base64-decoded secret, over SHA-256(post_data + nonce + path); path is
// "/api/v3/{endpoint}" without the "/derivatives" prefix or a query. A secret that is not canonical standard
// Base64 fails with kKrakenBadSecret.
Result<std::string> kraken_sign_request(std::string_view secret, std::string_view post_data, std::string_view nonce,
                                        std::string_view path);

}  // namespace dk
