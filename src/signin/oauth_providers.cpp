/*
 * Looks up the fixed provider table by name and derives where a provider's tokens are kept from
 * the environment word.
 */
#include "signin/oauth_providers.hpp"

#include <fmt/format.h>


namespace dk {

// Linear search over the table, comparing names byte for byte, so case or padding differences give
// nullptr.
const OAuthProvider* oauth_find_provider(std::string_view name) noexcept {
  for (const OAuthProvider& p : kOAuthProviders) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

std::string oauth_unknown_provider_text(std::string_view name) { return fmt::format("unknown provider '{}'", name); }

std::string oauth_env(Context& ctx, std::string_view provider) {
  if (provider != "tastytrade") return "live";
  // A context without an environment reader counts as no flag, so "live".
  const std::optional<std::string> flag = ctx.environment() ? ctx.environment()("DRAVENKOL_TT_SANDBOX") : std::nullopt;
  return flag && *flag == "1" ? "sandbox" : "live";
}

std::string oauth_account_name(Context& ctx, std::string_view provider) {
  const std::string env = oauth_env(ctx, provider);
  // For example "tastytrade" in the sandbox becomes "tastytrade@sandbox", while a live provider
  // keeps its bare name.
  if (env == "live") return std::string(provider);
  return fmt::format("{}@{}", provider, env);
}

}  // namespace dk
