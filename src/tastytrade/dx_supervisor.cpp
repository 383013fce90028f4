/*
 * Keeps at most one supervisor task per slot. dx_ensure_running raises the slot's generation and
 * spawns a wrapper. The wrapper first joins every earlier supervisor still recorded, ignoring
 * their failures, and only then runs the body. A wrapper clears running only while its generation
 * is current, so an old supervisor that ends late leaves a newer one marked as running.
 * dx_stop_supervisor moves the handle to retired and aborts it, and dx_wait_stopped blocks on all
 * recorded handles.
 */
#include "tastytrade/dx_supervisor.hpp"

#include <algorithm>
#include <utility>

namespace dk {

namespace {

struct RunningGuard {
  std::shared_ptr<DxSupervisorSlot> slot;
  std::uint64_t generation;
  // Runs on every exit from supervised, including an abort or a throw, so running is cleared even
  // if the body never calls dx_mark_ended.
  ~RunningGuard() {
    std::lock_guard lock(slot->mutex);
    if (slot->generation == generation) slot->running = false;
  }
};

struct LiveGuard {
  DxSupervisorSlot& slot;
  explicit LiveGuard(DxSupervisorSlot& s) : slot(s) {
    // compare_exchange_weak reloads seen when it fails, so the loop ends once most_live is at
    // least now.
    const int now = ++slot.live;
    int seen = slot.most_live.load();
    while (now > seen && !slot.most_live.compare_exchange_weak(seen, now)) {
    }
  }
  ~LiveGuard() { --slot.live; }
};

Task<void> supervised(std::shared_ptr<DxSupervisorSlot> slot, std::uint64_t generation,
                      std::vector<TaskHandle> previous, std::function<Task<void>(std::uint64_t)> body) {
  RunningGuard running{slot, generation};
  for (const TaskHandle& before : previous) {
    try {
      co_await before.join();
    } catch (...) {
    }
  }
  LiveGuard live(*slot);
  co_await body(generation);
}

}  // namespace

void dx_mark_ended(DxSupervisorSlot& slot, std::uint64_t generation) {
  std::lock_guard lock(slot.mutex);
  if (slot.generation == generation) slot.running = false;
}

bool dx_ensure_running(const std::shared_ptr<DxSupervisorSlot>& slot,
                       std::function<Task<void>(std::uint64_t)> body) {
  std::lock_guard lock(slot->mutex);
  // A handle with running false means the last supervisor ended, so a new one replaces it.
  if (slot->handle && slot->running) return false;
  slot->running = true;
  const std::uint64_t generation = ++slot->generation;
  // Finished handles are dropped, so the list holds only tasks the new supervisor must wait for.
  std::erase_if(slot->retired, [](const TaskHandle& h) { return h.finished(); });
  std::vector<TaskHandle> previous = slot->retired;
  if (slot->handle) previous.push_back(slot->handle);
  slot->handle = spawn(supervised(slot, generation, std::move(previous), std::move(body)));
  return true;
}

void dx_stop_supervisor(DxSupervisorSlot& slot) {
  TaskHandle handle;
  {
    std::lock_guard lock(slot.mutex);
    handle = std::move(slot.handle);
    slot.handle = TaskHandle();
    // Kept in retired so the next supervisor waits for this aborted one to wind down.
    if (handle) slot.retired.push_back(handle);
  }
  if (handle) handle.abort();
}

}  // namespace dk

namespace dk {

void dx_wait_stopped(DxSupervisorSlot& slot) {
  std::vector<TaskHandle> all;
  {
    std::lock_guard lock(slot.mutex);
    // The handles are copied under the lock and waited on after it is released.
    all = slot.retired;
    if (slot.handle) all.push_back(slot.handle);
  }
  for (const TaskHandle& h : all) {
    try {
      h.wait();
    } catch (...) {
    }
  }
}

}  // namespace dk
