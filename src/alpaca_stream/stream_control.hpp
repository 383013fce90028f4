#pragma once
// Starting and stopping the Alpaca trade stream. The commands, the Alpaca account's disconnect and the exit
// handling all stop it through alpaca_signal_stream_stop.
#include <string>

#include "core/context.hpp"
#include "framework/app_handle.hpp"

namespace dk {

// Stops the running feed, then starts one for the ticker with the pair of the current trading mode (the paper pair
// in paper mode, else the live pair). Without that pair no feed starts; when this stopped a running feed the page
// is told "down", since no task is left to say it.
void alpaca_start_stream(Context& ctx, AppHandle& app, std::string ticker);

// Aborts the running feed, if any: no event, no log line. Safe from any thread, also with nothing running.
void alpaca_signal_stream_stop(Context& ctx);

// Blocks until every feed task that was started has ended (tests; not on a pool thread).
void alpaca_stream_wait_stopped(Context& ctx);

}  // namespace dk
