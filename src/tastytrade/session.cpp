#include "tastytrade/session.hpp"

#include "signin/oauth_providers.hpp"
#include "signin/oauth_token_store.hpp"
#include "tastytrade/rest_client.hpp"

namespace dk {

TastySessionKey tasty_session_key(Context& ctx) {
  return TastySessionKey{oauth_account_name(ctx, kTastyProvider), oauth_sign_in_generation(ctx, kTastyProvider)};
}

}  // namespace dk
