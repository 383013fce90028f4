/*
 * Builds a new client for each request, with the options' extra CA file, the usual redirect limit
 * and a zero client timeout, and sends the request once.
 */
#include "llm_runtime/runtime_http.hpp"

#include "llm_runtime/runtime_options.hpp"

namespace dk {

Task<Result<HttpResponse>> runtime_send(Context& ctx, HttpRequest request) {
  HttpClientOptions options;
  options.extra_ca_file = llm_runtime_options(ctx).extra_ca_file;
  options.max_redirects = kUsualMaxRedirects;
  options.timeout = std::chrono::milliseconds{0};
  auto client = HttpClient::build(std::move(options));
  if (!client) co_return fail(std::move(client.error()));
  co_return co_await client->send(std::move(request));
}

}  // namespace dk
