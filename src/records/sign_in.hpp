#pragma once
// The "oauth-result" event payload. Its keys go out in alphabetical order (error, ok, provider), and error only
// when the sign-in failed.
#include <optional>
#include <string>
#include <utility>

#include "records/codec.hpp"

namespace dk {

struct OAuthResult {
  std::optional<std::string> error;
  bool ok = false;
  std::string provider;

  static OAuthResult succeeded(std::string provider) { return OAuthResult{std::nullopt, true, std::move(provider)}; }
  static OAuthResult failed(std::string provider, std::string error) {
    return OAuthResult{std::move(error), false, std::move(provider)};
  }
};
constexpr auto describe_record(const OAuthResult*) {
  return json::record<OAuthResult>("OAuthResult", json::field("error", &OAuthResult::error, json::kOmitIfAbsent),
                                   json::field("ok", &OAuthResult::ok), json::field("provider", &OAuthResult::provider));
}

}  // namespace dk
