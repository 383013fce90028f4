#pragma once
// Whether a plain-http request would pass through a proxy named in the environment, which would then read its
// headers: the HTTP client (curl) takes its proxy from http_proxy (lower case only), ALL_PROXY or all_proxy, and
// skips it for hosts listed in NO_PROXY / no_proxy. Over https a proxy only tunnels and sees no header.
#include <string_view>

#include "core/context.hpp"

namespace dk {

// True when `url` is plain http and a proxy variable is set whose exception list does not name the host (by name,
// as a parent domain, or "*"). Unreadable addresses count as proxied.
bool plain_http_goes_through_proxy(Context& ctx, std::string_view url);

}  // namespace dk
