#pragma once
// The client of the product's sign-in relay, which holds the brokers' client registrations: the authorize probe
// that yields the address the browser opens, and the token requests (code exchange, refresh). Each call tries the
// primary base and then the fallback; none sends a user agent of its own and none follows a redirect.
#include <chrono>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "records/credentials.hpp"
#include "records/json_value.hpp"
#include "runtime/task.hpp"

namespace dk {

// The relay's origins. They are fixed here on purpose: the codes and tokens sent to them must not be redirected by
// anything outside the program.
inline constexpr std::string_view kRelayPrimaryBase = "https://auth.dravenkol.com";
inline constexpr std::string_view kRelayFallbackBase = "https://auth-fallback.dravenkol.com";

class OAuthRelay {
 public:
  // The fixed relay bases.
  OAuthRelay();
  // Other bases (loopback peers in tests); each an origin without a trailing slash.
  OAuthRelay(std::string primary, std::string fallback);

  const std::string& primary() const noexcept { return primary_; }
  const std::string& fallback() const noexcept { return fallback_; }

  // The authorize address "{base}/{provider}/authorize?state=..&code_challenge=..&env=.." of the first base that
  // answers with a redirect (301 to 308); the browser is sent to that same address. `env` is oauth_env's word.
  Task<Result<std::string>> authorize(std::string provider, std::string env, std::string state,
                                      std::string challenge) const;

  // POSTs `body` as JSON to "{base}{path}" and reads the 2xx reply as a TokenResponse. Only a missing reply moves
  // on to the fallback base.
  Task<Result<TokenResponse>> token_request(std::string path, json::Value body) const;

  // Per-request limits (connecting, sending and reading together).
  std::chrono::milliseconds authorize_timeout{10'000};
  std::chrono::milliseconds token_timeout{20'000};
  // A PEM file trusted besides the system store (tests with a TLS peer of their own CA).
  std::string extra_ca_file;

 private:
  std::string primary_;
  std::string fallback_;
};

}  // namespace dk
