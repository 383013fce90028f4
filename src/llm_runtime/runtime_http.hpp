#pragma once
// One request of the local model runtime, on a client made for it: redirects followed, the options' extra CA.
#include "core/context.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"
#include "runtime/task.hpp"

namespace dk {

Task<Result<HttpResponse>> runtime_send(Context& ctx, HttpRequest request);

}  // namespace dk
