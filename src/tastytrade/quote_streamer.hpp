#pragma once
// The quote, trade and candle streamer: the page's watch and chart wishes, one supervisor that keeps a dxlink
// session on feed channel 3 subscribed to them (backing off between sessions), and the events it emits.
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/context.hpp"
#include "framework/app_handle.hpp"
#include "records/json_value.hpp"
#include "runtime/task.hpp"
#include "tastytrade/dx_supervisor.hpp"
#include "tastytrade/stream_rows.hpp"

namespace dk {

void tasty_set_watch(Context& ctx, AppHandle& app, std::vector<std::string> symbols);
void tasty_chart_add(Context& ctx, AppHandle& app, const std::string& symbol);
void tasty_chart_remove(Context& ctx, std::optional<std::string> symbol);
void tasty_stream_close(Context& ctx, AppHandle& app);

struct TastyQuoteSubscription {
  json::Value::Array add;
  DxSymbolMap symbols;
  DxSymbolMap candles;
};

// The subscription for the wishes current now; symbols are resolved concurrently, failures logged and left out.
Task<TastyQuoteSubscription> tasty_stream_subscription(Context& ctx);

// The streamer's supervisor slot (tests check that no two supervisors ever run).
std::shared_ptr<DxSupervisorSlot> tasty_stream_slot(Context& ctx);

// Emits an event, ignoring a failure to deliver it.
void dx_emit(AppHandle* app, std::string_view event, std::string payload_json);

}  // namespace dk
