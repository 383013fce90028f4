#include "tastytrade/quote_token.hpp"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <utility>

#include "signin/oauth_access.hpp"
#include "tastytrade/rest_client.hpp"
#include "tastytrade/stream_options.hpp"

namespace dk {

namespace {

struct TokenCache {
  std::mutex mutex;
  std::optional<TastyQuoteToken> held;
};

}  // namespace

Task<TastyQuoteTokenOutcome> tasty_quote_token(Context& ctx) {
  const TastyStreamOptions options = tasty_stream_options(ctx);
  TokenCache& cache = ctx.slot<TokenCache>();
  const std::int64_t now = options.unix_now();
  {
    std::lock_guard lock(cache.mutex);
    if (cache.held && cache.held->expires_at > now) co_return TastyQuoteTokenOutcome{.ok = true, .value = *cache.held};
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
  std::lock_guard lock(cache.mutex);
  cache.held = out.value;
  co_return out;
}

void tasty_drop_quote_token(Context& ctx, const std::string& token) {
  TokenCache& cache = ctx.slot<TokenCache>();
  std::lock_guard lock(cache.mutex);
  if (cache.held && cache.held->token == token) cache.held.reset();
}

bool dxlink_url_is_wss(const std::string& url) {
  return url.size() > 6 && (url.compare(0, 6, "wss://") == 0);
}

std::string dxlink_url_for_log(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

}  // namespace dk
