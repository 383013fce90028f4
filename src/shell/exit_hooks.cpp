/*
 * Collects named shutdown hooks under a mutex and runs them once; after run, add drops new hooks
 * and names returns an empty list.
 */
#include "shell/exit_hooks.hpp"

#include <exception>

#include "core/log.hpp"

namespace dk {

void ExitHooks::add(std::string name, std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  if (ran_) return;
  hooks_.emplace_back(std::move(name), std::move(hook));
}

void ExitHooks::run() {
  std::vector<std::pair<std::string, std::function<void()>>> hooks;
  {
    std::lock_guard lock(mutex_);
    if (ran_) return;
    ran_ = true;
    // The hooks are moved out and run without the lock, so a hook that calls add or names does not
    // deadlock; a hook that throws stops only itself.
    hooks.swap(hooks_);
  }
  for (auto& [name, hook] : hooks) {
    try {
      hook();
    } catch (const std::exception& e) {
      log::error("app_lib", "stopping {} on exit failed: {}", name, e.what());
    } catch (...) {
      log::error("app_lib", "stopping {} on exit failed", name);
    }
  }
}

std::vector<std::string> ExitHooks::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& hook : hooks_) out.push_back(hook.first);
  return out;
}

bool ExitHooks::ran() const {
  std::lock_guard lock(mutex_);
  return ran_;
}

}  // namespace dk
