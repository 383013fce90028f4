#pragma once
// The news code's state in the context: the options (peers' base addresses, time-outs, clocks) that tests replace,
// the relevance availability flag, and the refresh and archive-save coordination.
#include <atomic>
#include <memory>
#include <mutex>

#include "core/context.hpp"
#include "events/events_options.hpp"
#include "runtime/async_mutex.hpp"

namespace dk {

struct RefreshRun;

struct EventsState {
  std::mutex mutex;  // guards options and running, held only for one read or write
  EventsOptions options;
  // Whether the last relevance call reached the model; only exchanged, so each change is logged once.
  std::atomic<bool> relevance_llm_up{true};
  // The refresh in progress, if any: a call that arrives meanwhile waits for its answer.
  std::shared_ptr<RefreshRun> running;
  // One archive save at a time (overlapping saves would share the temporary file).
  AsyncMutex save_lock;
};

EventsOptions events_options(Context& ctx);
void set_events_options(Context& ctx, EventsOptions options);
EventsState& events_state(Context& ctx);

}  // namespace dk
