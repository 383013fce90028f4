#pragma once
// The only way the tastytrade code speaks to the broker's REST interface: a new client per call, the sign-in's
// bearer token (nothing is sent without one), the base of the environment that DRAVENKOL_TT_SANDBOX picks at this
// call, and one error text for every failure (the broker's own message where it gives one).
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/result.hpp"
#include "records/json_value.hpp"
#include "runtime/task.hpp"

namespace dk {

inline constexpr std::string_view kTastyProvider = "tastytrade";
inline constexpr std::string_view kTastyLog = "tasty";

// True while DRAVENKOL_TT_SANDBOX is exactly "1" (as the sign-in reads it): the certification environment.
bool tasty_sandbox(Context& ctx);
// The REST base of the environment in force now.
std::string tasty_base(Context& ctx);

// `path` starts with "/" and is sent as given (segments and queries already encoded by the caller).
// GET: the reply must be JSON whatever the status; a status outside 2xx fails with tasty_error_text and logs
// "GET {path} -> {status}: {text}" at warning level.
Task<Result<json::Value>> tasty_get(Context& ctx, std::string path);
// POST of the body as compact JSON; a 2xx reply that is empty or not JSON gives null.
Task<Result<json::Value>> tasty_post(Context& ctx, std::string path, json::Value body);
// DELETE; the body of a 2xx reply is not read.
Task<Result<void>> tasty_delete(Context& ctx, std::string path);

// The text at "/error/message" of a refused request's body (even when empty), else
// "tastytrade returned {code} {reason}".
std::string tasty_error_text(const json::Value& body, int status);

}  // namespace dk
