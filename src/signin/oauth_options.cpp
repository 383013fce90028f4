/*
 * Default options and the context's shared copy of them. The constructor seeds callback_ports from
 * the provider table and sets the clock to oauth_unix_now. oauth_options hands out a copy, so a
 * caller's later changes stay its own until passed to set_oauth_options.
 */
#include "signin/oauth_options.hpp"

#include <utility>

#include "signin/oauth_providers.hpp"
#include "signin/oauth_token_store.hpp"

namespace dk {

OAuthOptions::OAuthOptions() : unix_now(&oauth_unix_now) {
  for (const OAuthProvider& p : kOAuthProviders) callback_ports.emplace(std::string(p.name), p.port);
}

// A map entry wins; a name missing from the map falls back to the table's port, and a name outside
// the table gives 0.
std::uint16_t OAuthOptions::port_of(std::string_view provider) const {
  if (auto it = callback_ports.find(provider); it != callback_ports.end()) return it->second;
  const OAuthProvider* p = oauth_find_provider(provider);
  return p != nullptr ? p->port : 0;
}

OAuthOptions oauth_options(Context& ctx) { return ctx.slot<Guarded<OAuthOptions>>().get(); }

void set_oauth_options(Context& ctx, OAuthOptions options) {
  ctx.slot<Guarded<OAuthOptions>>().set(std::move(options));
}

}  // namespace dk
