#pragma once
// set_alpaca_creds: stores a key pair as pasted; a live pair only after the user confirms, since orders through it
// use real money. Null in every outcome (the page reads the state from alpaca_status).
#include <string>

#include "core/context.hpp"
#include "core/result.hpp"
#include "framework/app_handle.hpp"
#include "runtime/task.hpp"

namespace dk {

Task<Result<void>> set_alpaca_creds(Context& ctx, AppHandle& app, std::string key, std::string secret, bool paper);

// Stops the trade stream, forgets both pairs and tells the page the stream is down. Never fails.
void alpaca_disconnect(Context& ctx, AppHandle& app);

}  // namespace dk
