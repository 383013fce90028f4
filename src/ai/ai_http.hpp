#pragma once
// One request of the model services, each with an HTTP client made for it alone: no user agent of ours unless the
// request names one, redirects followed (up to the usual limit) unless the request says otherwise, and the extra
// CA of the options.
#include <optional>
#include <string>

#include "core/context.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"
#include "runtime/task.hpp"

namespace dk {

Task<Result<HttpResponse>> ai_send(Context& ctx, HttpRequest request);

// The text with every occurrence of the secret replaced by "[redacted]" (a last guard on error texts).
std::string redact_secret(std::string text, const std::optional<std::string>& secret);

// Every trailing "/" removed.
std::string strip_trailing_slashes(std::string text);

}  // namespace dk
