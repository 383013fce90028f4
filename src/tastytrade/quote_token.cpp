#include "tastytrade/quote_token.hpp"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <utility>

#include "signin/oauth_access.hpp"
#include "tastytrade/rest_client.hpp"
#include "tastytrade/session.hpp"
#include "tastytrade/stream_options.hpp"

namespace dk {

namespace {

// The token with the sign-in it was fetched under: another sign-in (or none) does not use it.
struct TokenCache {
  std::mutex mutex;
  std::optional<std::pair<TastySessionKey, TastyQuoteToken>> held;
};

}  // namespace

Task<TastyQuoteTokenOutcome> tasty_quote_token(Context& ctx) {
  const TastyStreamOptions options = tasty_stream_options(ctx);
  TokenCache& cache = ctx.slot<TokenCache>();
  const std::int64_t now = options.unix_now();
  const TastySessionKey session = co_await tasty_current_session(ctx);
  {
    std::lock_guard lock(cache.mutex);
    if (cache.held && cache.held->first == session && cache.held->second.expires_at > now) {
      co_return TastyQuoteTokenOutcome{.ok = true, .value = cache.held->second};
    }
  }
  TastyQuoteTokenOutcome out;
  // Asked first so that a missing sign-in is known as such, whatever words the failure carries.
  Result<std::string> bearer = co_await oauth_access_token(ctx, std::string(kTastyProvider));
  if (!bearer) {
    out.error = bearer.error();
    out.signed_out = out.error == fmt::format("{} is not connected", kTastyProvider);
    co_return out;
  }
  Result<json::Value> reply = co_await tasty_get(ctx, "/api-quote-tokens");
  if (!reply) {
    out.error = reply.error();
    co_return out;
  }
  const json::Value* data = reply->is_object() ? reply->find("data") : nullptr;
  const json::Value* token = data != nullptr && data->is_object() ? data->find("token") : nullptr;
  const json::Value* url = data != nullptr && data->is_object() ? data->find("dxlink-url") : nullptr;
  if (token == nullptr || token->kind() != json::Kind::String) {
    out.error = "no quote token in the response";
    co_return out;
  }
  if (url == nullptr || url->kind() != json::Kind::String) {
    out.error = "no dxlink-url in the response";
    co_return out;
  }
  out.ok = true;
  out.value = TastyQuoteToken{token->as_string(), url->as_string(), now + options.token_lifetime_s};
  // A sign-in changed during the request: the token is used once, not kept for a sign-in it may not belong to.
  if (tasty_session_key(ctx) == session) {
    std::lock_guard lock(cache.mutex);
    cache.held.emplace(session, out.value);
  }
  co_return out;
}

void tasty_drop_quote_token(Context& ctx, const std::string& token) {
  TokenCache& cache = ctx.slot<TokenCache>();
  std::lock_guard lock(cache.mutex);
  if (cache.held && cache.held->second.token == token) cache.held.reset();
}

bool dxlink_url_is_wss(const std::string& url) {
  return url.size() > 6 && (url.compare(0, 6, "wss://") == 0);
}

std::string dxlink_url_for_log(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

}  // namespace dk
