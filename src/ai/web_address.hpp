#pragma once
// The scheme, host and port of an http or https address as a browser's URL parser reads it (the WHATWG rules for
// special schemes), for the key rule: domain names in lower case, IPv4 in dotted form, IPv6 compressed in brackets.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dk {

struct WebAddress {
  std::string scheme;  // "http" or "https"
  std::string host;
  std::uint16_t port = 0;  // the scheme's default when none is written
};

// Nothing when the text is no absolute http(s) address, or its host is not plain ASCII after percent-decoding
// (international names are never a host the key may go to, so they are not converted).
std::optional<WebAddress> read_web_address(std::string_view text);

// The serialised form of one host text as above; nothing when it is not a valid ASCII host.
std::optional<std::string> read_web_host(std::string_view host);

}  // namespace dk
