#pragma once
// What the sign-in and access-token code takes from outside that tests must replace: the relay's bases, the
// loopback callback ports, the deadlines and the clock. The program runs with the defaults; nothing in the
// environment changes them.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "signin/oauth_relay.hpp"

namespace dk {

struct OAuthOptions {
  OAuthRelay relay;
  // Provider → loopback callback port; the provider table's ports by default.
  std::map<std::string, std::uint16_t, std::less<>> callback_ports;
  // From the start of a sign-in's wait until its tokens are saved.
  std::chrono::milliseconds sign_in_deadline{300'000};
  // One browser connection's request head; a connection that sends nothing in time is closed unanswered.
  std::chrono::milliseconds request_head_limit{10'000};
  // How long a new listener retries its port while the replaced sign-in's listener lets go of it.
  std::chrono::milliseconds port_release_grace{2'000};
  // Unix time in whole seconds, 0 before 1970.
  std::function<std::int64_t()> unix_now;

  OAuthOptions();
  // The callback port of a provider of the table.
  std::uint16_t port_of(std::string_view provider) const;
};

// A copy of the context's options.
OAuthOptions oauth_options(Context& ctx);
// Replaces them (tests point the relay at loopback); a default-constructed OAuthOptions puts the program's back.
void set_oauth_options(Context& ctx, OAuthOptions options);

}  // namespace dk
