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

Result<bool> oauth_connected(const std::string& provider) {
  if (oauth_find_provider(provider) == nullptr) return fail(oauth_unknown_provider_text(provider));
  return oauth_load_tokens(provider).has_value();
}

Result<void> oauth_disconnect(AppHandle& app, const std::string& provider) {
  if (oauth_find_provider(provider) == nullptr) return fail(oauth_unknown_provider_text(provider));
  oauth_delete_tokens(provider);
  app.emit("oauth-result", json::to_json(OAuthResult::succeeded(provider)));
  return {};
}

Result<void> oauth_set_grant(const std::string& provider, const std::string& refresh_token) {
  if (oauth_find_provider(provider) == nullptr) return fail(oauth_unknown_provider_text(provider));
  const std::string trimmed(trim_white_space(refresh_token));
  if (trimmed.empty()) return fail("paste the refresh token first");
  oauth_delete_tokens(provider);
  log::debug("oauth", "set_grant({}): token_chars={}", provider, oauth_char_count(trimmed));
  // expires_at 1: already expired, so the first use renews it.
  return oauth_save_tokens(provider, StoredTokens{std::string(), trimmed, 1});
}

Task<Result<void>> oauth_probe(std::string provider) {
  auto token = co_await oauth_access_token(std::move(provider));
  if (!token) co_return fail(std::move(token).error());
  co_return Result<void>{};
}

}  // namespace

void register_oauth_commands(CommandRouter& router) {
  router.add(async_command("oauth_begin", oauth_begin, app_handle(), arg<std::string>("provider")));
  router.add(command("oauth_connected", oauth_connected, arg<std::string>("provider")));
  router.add(command("oauth_disconnect", oauth_disconnect, app_handle(), arg<std::string>("provider")));
  router.add(async_command("oauth_probe", oauth_probe, arg<std::string>("provider")));
  router.add(command("oauth_set_grant", oauth_set_grant, arg<std::string>("provider"), arg<std::string>("refreshToken")));
}

}  // namespace dk
