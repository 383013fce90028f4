#pragma once
// The only way the Coinbase commands speak to the brokerage interface: the shared client (its user agent and
// time-out), the sign-in's bearer token for "coinbase" (nothing is sent without one), the reply read as one JSON
// value whatever its status, and one error text for every failure. Nothing here logs.
#include <string>

#include "core/context.hpp"
#include "core/result.hpp"
#include "records/json_value.hpp"
#include "runtime/task.hpp"

namespace dk {

// `path` starts with "/" and is sent as given (queries already encoded by the caller).
Task<Result<json::Value>> coinbase_get(Context& ctx, std::string path);
// POST of `body`, one compact JSON text, with the JSON content type.
Task<Result<json::Value>> coinbase_post(Context& ctx, std::string path, std::string body);

// The reply's own message (coinbase_error_message), else "Coinbase returned {code} {reason}".
std::string coinbase_error_text(const json::Value& reply, int status);

}  // namespace dk
