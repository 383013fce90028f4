#pragma once
// The options stream: a list of dxlink symbols from the page (options' streamer symbols start with "."), one
// supervisor keeping a session on feed channel 7 subscribed to it, and one frame event per data message. It ends
// for good when the list is cleared or the broker has no sign-in.
#include <memory>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "framework/app_handle.hpp"
#include "records/json_value.hpp"
#include "tastytrade/dx_supervisor.hpp"

namespace dk {

void tasty_options_set_symbols(Context& ctx, AppHandle& app, std::vector<std::string> symbols);
void tasty_options_stream_stop(Context& ctx);

// The FEED_SUBSCRIPTION "add" list: Quote, Greeks, Summary for a symbol starting with "."; Quote, Trade otherwise.
json::Value::Array tasty_options_entries(const std::vector<std::string>& symbols);

std::shared_ptr<DxSupervisorSlot> tasty_options_slot(Context& ctx);

}  // namespace dk
