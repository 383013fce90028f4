#pragma once
// The bearer token of a provider for the broker calls: the stored access token, renewed through the relay first
// when 60 seconds or fewer remain (never when its expiry is unknown, 0). Renewals of one provider take turns (the
// runtime's async mutex, per account), so two callers never spend the same refresh token at the relay. Every call
// reads the credential store afresh, so a token deleted, renewed or replaced outside this process counts at once;
// those calls run on the blocking pool: a locked keyring never stalls the runtime's threads.
#include <cstdint>
#include <string>

#include "core/context.hpp"
#include "core/result.hpp"
#include "runtime/task.hpp"

namespace dk {

inline constexpr std::int64_t kOAuthRenewMarginSeconds = 60;

// The access token, or "unknown provider '{}'", "{} is not connected",
// "{} session expired; reconnect in the broker panel" or the relay's text. A renewed token that cannot be saved is
// still returned (with a warning in the log).
Task<Result<std::string>> oauth_access_token(Context& ctx, std::string provider);

}  // namespace dk
