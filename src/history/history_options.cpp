/*
 * Keeps the history options in a Guarded context slot. history_options returns a value, so a route
 * keeps the options it read for the whole request.
 */
#include "history/history_options.hpp"

#include <utility>

namespace dk {

HistoryOptions history_options(Context& ctx) { return ctx.slot<Guarded<HistoryOptions>>().get(); }

void set_history_options(Context& ctx, HistoryOptions options) {
  ctx.slot<Guarded<HistoryOptions>>().set(std::move(options));
}

}  // namespace dk
