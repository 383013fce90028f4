/*
 * Sends one model-service request through a client built for it, with the options' extra CA and a
 * redirect cap filled in when unset. Also redacts a secret from text and strips trailing slashes.
 */
#include "ai/ai_http.hpp"

#include <utility>

#include "ai/ai_options.hpp"

namespace dk {

Task<Result<HttpResponse>> ai_send(Context& ctx, HttpRequest request) {
  HttpClientOptions options;
  options.extra_ca_file = ai_options(ctx).extra_ca_file;
  auto client = HttpClient::build(std::move(options));
  if (!client) co_return fail(client.error());
  if (!request.max_redirects) request.max_redirects = kUsualMaxRedirects;
  co_return co_await client->send(std::move(request));
}

std::string redact_secret(std::string text, const std::optional<std::string>& secret) {
  if (!secret || secret->empty()) return text;
  for (std::size_t at = text.find(*secret); at != std::string::npos; at = text.find(*secret, at)) {
    text.replace(at, secret->size(), "[redacted]");
    // 10 is the length of "[redacted]", so the search resumes past the replacement.
    at += 10;
  }
  return text;
}

std::string strip_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace dk
