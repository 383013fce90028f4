#pragma once
// An address as the HTTP client itself reads it (curl's URL parser): the scheme, host and port it would connect to.
// Callers that decide from an address where a secret may go compare their own reading against this one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dk {

struct HttpUrlParts {
  std::string scheme;  // lower case
  std::string host;    // as the parser gives it: IP addresses normalised (IPv6 in brackets), names as written
  std::uint16_t port = 0;  // the scheme's default when none is written
};

// Nothing when the client would refuse the address or it holds a NUL byte.
std::optional<HttpUrlParts> http_client_url_parts(std::string_view url);

}  // namespace dk
