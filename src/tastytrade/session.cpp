/*
 * Builds the session key from the sign-in account name and generation: tasty_current_session first
 * refreshes the generation from the store on the blocking pool, while tasty_session_key reads the
 * last known one.
 */
#include "tastytrade/session.hpp"

#include "runtime/blocking.hpp"
#include "signin/oauth_providers.hpp"
#include "signin/oauth_token_store.hpp"
#include "tastytrade/rest_client.hpp"

namespace dk {

Task<TastySessionKey> tasty_current_session(Context& ctx) {
  TastySessionKey key{oauth_account_name(ctx, kTastyProvider), 0};
  key.generation = co_await run_blocking([&] { return oauth_current_sign_in_generation(ctx, kTastyProvider); });
  co_return key;
}

TastySessionKey tasty_session_key(Context& ctx) {
  return TastySessionKey{oauth_account_name(ctx, kTastyProvider), oauth_sign_in_generation(ctx, kTastyProvider)};
}

}  // namespace dk
