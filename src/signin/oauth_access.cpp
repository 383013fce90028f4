#include "signin/oauth_access.hpp"

#include <fmt/format.h>

#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "core/log.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/blocking.hpp"
#include "signin/oauth_options.hpp"
#include "signin/oauth_providers.hpp"
#include "signin/oauth_token_store.hpp"

namespace dk {
namespace {

// One renewal turn per account (provider and environment); the map only grows to the few accounts there are.
struct RenewalTurns {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<AsyncMutex>, std::less<>> turns;
};

std::shared_ptr<AsyncMutex> renewal_turn(Context& ctx, const std::string& account) {
  RenewalTurns& slot = ctx.slot<RenewalTurns>();
  std::lock_guard lock(slot.mutex);
  auto& turn = slot.turns[account];
  if (!turn) turn = std::make_shared<AsyncMutex>();
  return turn;
}

// More than the margin left before expiry, compared without overflow: an expiry within the margin of the smallest
// 64-bit value counts as past (and is renewed).
bool still_valid(const StoredTokens& tokens, std::int64_t now) {
  if (tokens.expires_at == 0) return true;
  if (tokens.expires_at < std::numeric_limits<std::int64_t>::min() + kOAuthRenewMarginSeconds) return false;
  return tokens.expires_at - kOAuthRenewMarginSeconds > now;
}

}  // namespace

Task<Result<std::string>> oauth_access_token(Context& ctx, std::string provider) {
  if (oauth_find_provider(provider) == nullptr) co_return fail(oauth_unknown_provider_text(provider));
  const OAuthOptions options = oauth_options(ctx);

  // Read at every call: the entries may have been deleted, renewed or replaced outside this process since the last.
  std::optional<StoredTokens> tokens = co_await run_blocking([&] { return oauth_load_tokens(ctx, provider); });
  if (!tokens) co_return fail(fmt::format("{} is not connected", provider));
  if (still_valid(*tokens, options.unix_now())) co_return std::move(tokens->access_token);

  // Due: renew, one caller at a time. Whoever waited reads the token its predecessor stored.
  const std::shared_ptr<AsyncMutex> turn = renewal_turn(ctx, oauth_account_name(ctx, provider));
  auto guard = co_await turn->lock();
  tokens = co_await run_blocking([&] { return oauth_load_tokens(ctx, provider); });
  if (!tokens) co_return fail(fmt::format("{} is not connected", provider));
  if (still_valid(*tokens, options.unix_now())) co_return std::move(tokens->access_token);
  if (!tokens->refresh_token) co_return fail(fmt::format("{} session expired; reconnect in the broker panel", provider));

  json::Value body = json::Value::object({{"refresh_token", *tokens->refresh_token}});
  auto reply = co_await options.relay.token_request(
      fmt::format("/{}/refresh?env={}", provider, oauth_env(ctx, provider)), std::move(body));
  if (!reply) co_return fail(std::move(reply).error());

  StoredTokens renewed = oauth_tokens_from_response(*reply, tokens->refresh_token, options.unix_now());
  auto saved = co_await run_blocking([&] { return oauth_save_tokens(ctx, provider, renewed); });
  if (!saved) {
    log::warn("oauth", "{}: the renewed token could not be saved and is used for this call only: {}", provider,
              saved.error());
  }
  co_return std::move(renewed.access_token);
}

}  // namespace dk
