#pragma once
// The browser sign-in: `oauth_begin` asks the relay for the authorize address and starts one background wait that
// listens on the provider's loopback port for the browser's callback, exchanges the code through the relay, saves
// the tokens and reports "oauth-result" to the page. One sign-in is pending at a time; a new one ends the old one
// and waits until its port is free before the new listener binds. The pending sign-in is the context's; the context
// and the application handle must outlive the wait.
#include <cstdint>
#include <string>

#include "core/result.hpp"
#include "runtime/task.hpp"
#include "signin/oauth_options.hpp"
#include "framework/app_handle.hpp"

namespace dk {

// The command: the authorize address for the page to open, or "unknown provider '{}'", the random source's text
// or the relay's text (and then no wait is started). When it returns, the listener is bound; the wait runs under
// the sign-in deadline and ends with "oauth-result". `app` must outlive the wait.
Task<Result<std::string>> oauth_begin(Context& ctx, AppHandle& app, std::string provider);

// Listens on 127.0.0.1:port until the callback comes, answers the browser, exchanges the code and saves the tokens.
// Other requests (a site icon) get the not-found answer and the wait goes on.
Task<Result<void>> oauth_callback_listener(Context& ctx, std::string provider, std::uint16_t port, std::string state,
                                           std::string verifier, OAuthOptions options);

// Ends the pending sign-in, if any, without an event, and returns once it is gone (its port closed).
Task<void> oauth_end_pending_sign_in(Context& ctx);

// A sign-in wait was started and not ended through oauth_end_pending_sign_in (it may have finished by itself).
bool oauth_sign_in_pending(Context& ctx);

}  // namespace dk
