#include "signin/oauth_access.hpp"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/log.hpp"
#include "runtime/async_mutex.hpp"
#include "signin/oauth_options.hpp"
#include "signin/oauth_providers.hpp"
#include "signin/oauth_token_store.hpp"

namespace dk {
namespace {

// One renewal turn per account (provider and environment); the map only grows to the few accounts there are.
std::shared_ptr<AsyncMutex> renewal_turn(const std::string& account) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<AsyncMutex>> turns;
  std::lock_guard lock(mutex);
  auto& turn = turns[account];
  if (!turn) turn = std::make_shared<AsyncMutex>();
  return turn;
}

bool still_valid(const StoredTokens& tokens, std::int64_t now) {
  return tokens.expires_at == 0 || tokens.expires_at - kOAuthRenewMarginSeconds > now;
}

}  // namespace

Task<Result<std::string>> oauth_access_token(std::string provider) {
  if (oauth_find_provider(provider) == nullptr) co_return fail(oauth_unknown_provider_text(provider));
  const OAuthOptions options = oauth_options();

  std::optional<StoredTokens> tokens = oauth_load_tokens(provider);
  if (!tokens) co_return fail(fmt::format("{} is not connected", provider));
  if (still_valid(*tokens, options.unix_now())) co_return std::move(tokens->access_token);

  // Due: renew, one caller at a time. Whoever waited finds the token its predecessor stored.
  const std::shared_ptr<AsyncMutex> turn = renewal_turn(oauth_account_name(provider));
  auto guard = co_await turn->lock();
  tokens = oauth_load_tokens(provider);
  if (!tokens) co_return fail(fmt::format("{} is not connected", provider));
  if (still_valid(*tokens, options.unix_now())) co_return std::move(tokens->access_token);
  if (!tokens->refresh_token) co_return fail(fmt::format("{} session expired; reconnect in the broker panel", provider));

  json::Value body = json::Value::object({{"refresh_token", *tokens->refresh_token}});
  auto reply = co_await options.relay.token_request(fmt::format("/{}/refresh?env={}", provider, oauth_env(provider)),
                                                    std::move(body));
  if (!reply) co_return fail(std::move(reply).error());

  StoredTokens renewed = oauth_tokens_from_response(*reply, tokens->refresh_token, options.unix_now());
  if (auto saved = oauth_save_tokens(provider, renewed); !saved) {
    log::warn("oauth", "{}: the renewed token could not be saved and is used for this call only: {}", provider,
              saved.error());
  }
  co_return std::move(renewed.access_token);
}

}  // namespace dk
