#pragma once
// The page's one live Databento trade stream: a background task that keeps a live session open for the page's
// symbols and reopens it after a back-off (1 s after a session of 30 s or more, else doubling up to 15 s), with
// "up"/"down" pushed as "databento-stream". Start replaces whatever runs; stop aborts it without an event.
#include <string>
#include <vector>

#include "core/context.hpp"
#include "framework/app_handle.hpp"
#include "runtime/runtime.hpp"

namespace dk {

// Stops the running stream, then starts one for `symbols` unless the list is empty.
void databento_start_live(Context& ctx, AppHandle& app, std::vector<std::string> symbols);
// Aborts the running stream, if any; it ends at its next wait and emits nothing more.
void databento_stream_stop(Context& ctx);
// The running stream's task (empty when none runs), for the exit handling and tests to wait on.
TaskHandle databento_stream_handle(Context& ctx);

// The command's rule for the page's list: symbols with a venue prefix (a colon) are dropped, then those that cannot
// enter a subscription line (one warning with their count).
std::vector<std::string> live_stream_symbols(std::vector<std::string> symbols);

}  // namespace dk
