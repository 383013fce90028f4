/*
 * Builds a new HttpClient on each call with the shared user agent and time-out; the one-argument
 * form also passes an extra CA file.
 */
#include "net/shared_http_client.hpp"

#include <string>

namespace dk {

Result<HttpClient> shared_http_client() { return shared_http_client(std::string()); }

Result<HttpClient> shared_http_client(std::string extra_ca_file) {
  HttpClientOptions options;
  options.user_agent = std::string(kSharedUserAgent);
  options.timeout = kSharedTimeout;
  options.extra_ca_file = std::move(extra_ca_file);
  return HttpClient::build(std::move(options));
}

}  // namespace dk
