#pragma once
// The back end's one context: what the system holds once per process, handed to every `register_X_commands(router,
// ctx)` and to the operations other subsystems call (`oauth_access_token(ctx, provider)`, the settings' getters).
//
// It holds the environment lookup and one state object per type: each subsystem defines its own state (options,
// clocks, peers' base addresses and extra CA, caches, connections; each with its own lock) in its own folder and
// reaches it through `ctx.slot<T>()`, so this layer knows no subsystem. The back end builds the context of the
// program; a test builds its own, so two back ends in one process never share a slot. The context outlives every
// task that was handed it.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "core/environment.hpp"

namespace dk {

// A value held behind its own lock, read as a copy and replaced whole: the options of a subsystem that tests
// replace (`ctx.slot<Guarded<XOptions>>()`).
template <class T>
class Guarded {
 public:
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

class Context {
 public:
  explicit Context(EnvLookup environment = process_environment()) : environment_(std::move(environment)) {}
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // The variable's text when it is set and valid UTF-8.
  std::optional<std::string> env_text(const char* name) const;
  const EnvLookup& environment() const noexcept { return environment_; }

  // The context's one T, default-constructed on first use; lives as long as the context. Thread-safe.
  template <class T>
  T& slot() {
    std::lock_guard lock(mutex_);
    std::shared_ptr<void>& held = slots_[std::type_index(typeid(T))];
    if (!held) held = std::make_shared<T>();
    return *static_cast<T*>(held.get());
  }

 private:
  EnvLookup environment_;
  std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> slots_;
};

}  // namespace dk
