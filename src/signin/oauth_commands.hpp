#pragma once
// The page's sign-in commands: oauth_begin, oauth_connected, oauth_disconnect, oauth_probe and oauth_set_grant.
#include "core/context.hpp"
#include "framework/router.hpp"

namespace dk {

void register_oauth_commands(CommandRouter& router, Context& ctx);

}  // namespace dk
