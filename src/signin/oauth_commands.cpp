// Every sign-in command answers "unknown provider '{}'" for a name outside the provider table, so no page call can
// create, read or delete credential entries under other names.
#include "signin/oauth_commands.hpp"

#include <string>

#include "core/log.hpp"
#include "records/sign_in.hpp"
#include "signin/oauth_access.hpp"
#include "signin/oauth_providers.hpp"
#include "signin/oauth_sign_in.hpp"
#include "signin/oauth_token_store.hpp"
#include "core/text.hpp"

namespace dk {
namespace {

// True when a load finds tokens that decode under the provider's account; the load also records
// which sign-in it saw, so a later call can notice a different one.
Result<bool> oauth_connected(Context& ctx, const std::string& provider) {
  if (oauth_find_provider(provider) == nullptr) return fail(oauth_unknown_provider_text(provider));
  return oauth_load_tokens(ctx, provider).has_value();
}

// Deletion errors are not reported: removal stops at the first missing or failing entry. The page
// is still told the provider succeeded through "oauth-result".
Result<void> oauth_disconnect(Context& ctx, AppHandle& app, const std::string& provider) {
  if (oauth_find_provider(provider) == nullptr) return fail(oauth_unknown_provider_text(provider));
  oauth_delete_tokens(ctx, provider);
  app.emit("oauth-result", json::to_json(OAuthResult::succeeded(provider)));
  return {};
}

// Stores a pasted refresh token with an empty access token. Surrounding white space is trimmed,
// and a token that is empty after trimming is refused before anything is touched.
Result<void> oauth_set_grant(Context& ctx, const std::string& provider, const std::string& refresh_token) {
  if (oauth_find_provider(provider) == nullptr) return fail(oauth_unknown_provider_text(provider));
  const std::string trimmed(trim_white_space(refresh_token));
  if (trimmed.empty()) return fail("paste the refresh token first");
  // Deleting first starts a new sign-in generation and clears old chunks; if the save then fails,
  // the provider is left with no tokens.
  oauth_delete_tokens(ctx, provider);
  // Only the character count goes to the log, never the token.
  log::debug("oauth", "set_grant({}): token_chars={}", provider, oauth_char_count(trimmed));
  // expires_at 1: already expired, so the first use renews it.
  return oauth_save_tokens(ctx, provider, StoredTokens{std::string(), trimmed, 1});
}

// Asks for an access token only to learn whether one can be had; the token is dropped and only
// success or the error text reaches the page.
Task<Result<void>> oauth_probe(Context& ctx, std::string provider) {
  auto token = co_await oauth_access_token(ctx, std::move(provider));
  if (!token) co_return fail(std::move(token).error());
  co_return Result<void>{};
}

}  // namespace

// The lambdas keep a raw pointer to ctx, so the context must outlive the router. The argument
// names "provider" and "refreshToken" are the names the page sends.
void register_oauth_commands(CommandRouter& router, Context& ctx) {
  Context* c = &ctx;
  router.add(async_command(
      "oauth_begin", [c](AppHandle& app, std::string provider) { return oauth_begin(*c, app, std::move(provider)); },
      app_handle(), arg<std::string>("provider")));
  router.add(command(
      "oauth_connected", [c](const std::string& provider) { return oauth_connected(*c, provider); },
      arg<std::string>("provider")));
  router.add(command(
      "oauth_disconnect",
      [c](AppHandle& app, const std::string& provider) { return oauth_disconnect(*c, app, provider); }, app_handle(),
      arg<std::string>("provider")));
  router.add(async_command(
      "oauth_probe", [c](std::string provider) { return oauth_probe(*c, std::move(provider)); },
      arg<std::string>("provider")));
  router.add(command(
      "oauth_set_grant",
      [c](const std::string& provider, const std::string& refresh_token) {
        return oauth_set_grant(*c, provider, refresh_token);
      },
      arg<std::string>("provider"), arg<std::string>("refreshToken")));
}

}  // namespace dk
