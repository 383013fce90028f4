#pragma once
// The brokers that sign in through the relay, each with its loopback callback port, and the environment word and
// credential-store account under which a provider's tokens live.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/context.hpp"

namespace dk {

struct OAuthProvider {
  std::string_view name;
  std::uint16_t port;  // where the browser is sent back to after the broker's consent page
};

inline constexpr std::array<OAuthProvider, 3> kOAuthProviders{{
    {"tastytrade", 8451},
    {"coinbase", 8452},
    {"alpaca", 8453},
}};

// The table's entry for that exact name, or nullptr.
const OAuthProvider* oauth_find_provider(std::string_view name) noexcept;

// "unknown provider '{}'": the answer of every sign-in command to a name outside the table.
std::string oauth_unknown_provider_text(std::string_view name);

// "sandbox" for "tastytrade" while DRAVENKOL_TT_SANDBOX is exactly "1" (read through the context's environment on
// every call), else "live".
std::string oauth_env(Context& ctx, std::string_view provider);

// The provider itself in the live environment, else "{provider}@{env}", so sandbox tokens never mix with live ones.
std::string oauth_account_name(Context& ctx, std::string_view provider);

}  // namespace dk
