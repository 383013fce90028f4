#include "net/shared_http_client.hpp"

#include <string>

namespace dk {

Result<HttpClient> shared_http_client() {
  HttpClientOptions options;
  options.user_agent = std::string(kSharedUserAgent);
  options.timeout = kSharedTimeout;
  return HttpClient::build(std::move(options));
}

}  // namespace dk
