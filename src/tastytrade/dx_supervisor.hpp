#pragma once
// The slot of a stream's supervisor task: at most one runs. A new supervisor waits for the end of the one it
// replaces before it starts, and the end of an older, aborted supervisor never marks a newer one as ended.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "runtime/runtime.hpp"
#include "runtime/task.hpp"

namespace dk {

struct DxSupervisorSlot {
  std::mutex mutex;
  TaskHandle handle;
  // Aborted supervisors that may still be winding down; the next one waits for all of them (an aborted task that
  // never started ends at once, so waiting for the last one alone is not enough).
  std::vector<TaskHandle> retired;
  bool running = false;
  std::uint64_t generation = 0;
  // Supervisor bodies running now, and the most ever seen at once (tests check it never passes 1).
  std::atomic<int> live{0};
  std::atomic<int> most_live{0};
};

// Spawns body(generation) unless a supervisor is recorded and running; true when it spawned one.
bool dx_ensure_running(const std::shared_ptr<DxSupervisorSlot>& slot,
                       std::function<Task<void>(std::uint64_t generation)> body);
// A supervisor about to end by itself: clears the running flag unless a newer supervisor owns the slot.
void dx_mark_ended(DxSupervisorSlot& slot, std::uint64_t generation);
// Takes the handle out and aborts that task.
void dx_stop_supervisor(DxSupervisorSlot& slot);
// Blocks until every supervisor of the slot has ended (tests; not on a pool thread).
void dx_wait_stopped(DxSupervisorSlot& slot);

}  // namespace dk
