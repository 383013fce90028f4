/*
 * Finds the news state in the context and reads or replaces its options under the state's mutex.
 */
#include "events/events_state.hpp"

#include <utility>

namespace dk {

EventsState& events_state(Context& ctx) { return ctx.slot<EventsState>(); }

EventsOptions events_options(Context& ctx) {
  EventsState& state = events_state(ctx);
  std::lock_guard lock(state.mutex);
  // Returns a copy, so callers use the options after the lock is released.
  return state.options;
}

void set_events_options(Context& ctx, EventsOptions options) {
  EventsState& state = events_state(ctx);
  std::lock_guard lock(state.mutex);
  state.options = std::move(options);
}

}  // namespace dk
