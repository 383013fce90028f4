#pragma once
// One session with Databento's live gateway over plain TCP: connect, answer the challenge, subscribe to the trades
// of the page's symbols with a 20-minute replay, then read DBN records until the gateway ends the stream (success)
// or something fails (the error text). Neither the key nor the auth line is ever logged.
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/result.hpp"
#include "framework/app_handle.hpp"
#include "runtime/task.hpp"

namespace dk {

Task<Result<void>> databento_live_session(Context& ctx, AppHandle* app, std::vector<std::string> symbols);

// Pushes an event to the page; a failure to deliver it is ignored.
void live_emit(AppHandle* app, std::string_view event, std::string payload_json);

}  // namespace dk
