#pragma once
// Internal to runtime/: what the task state machine needs from the pool (posting and the live-task registry).
#include <memory>

#include "runtime/suspend.hpp"

namespace dk::detail {

// Runs state->run() on a pool thread.
void post_to_pool(std::shared_ptr<TaskState> state);
// The registry keeps a task's state alive from spawn until its frames are gone; shutdown aborts what is in it.
void register_task(const std::shared_ptr<TaskState>& state);
void forget_task(TaskState& state);

}  // namespace dk::detail
