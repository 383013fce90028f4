/*
 * Builds the UpdateFetch the updater uses: each call makes its own HTTP client, so the byte limit
 * passed in applies to that request alone.
 */
#include "platform/updater_fetch.hpp"

#include <fmt/format.h>

#include "net/http_client.hpp"

namespace dk::platform {

UpdateFetch http_update_fetch(std::string extra_ca_file) {
  return [extra_ca_file = std::move(extra_ca_file)](std::string url, std::size_t max_bytes) -> Task<Result<std::string>> {
    HttpClientOptions options;
    options.extra_ca_file = extra_ca_file;
    options.user_agent = "dravenkol/0.2";
    options.timeout = std::chrono::minutes(10);
    options.max_redirects = 5;
    options.max_body_bytes = max_bytes;
    auto client = HttpClient::build(std::move(options));
    if (!client) co_return fail(std::move(client).error());
    auto response = co_await client->get(std::move(url));
    if (!response) co_return fail(std::move(response).error());
    if (!response->is_success()) {
      // The client's own status error text is preferred; the plain status line is the fallback
      // when it gives none.
      if (auto status = response->error_for_status(); !status) co_return fail(std::move(status).error());
      co_return fail(fmt::format("the update server answered with status {}", response->status));
    }
    co_return std::move(response->body);
  };
}

}  // namespace dk::platform
