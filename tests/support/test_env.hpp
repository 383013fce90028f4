#pragma once
// An environment table a test changes at will: the context reads it through its lookup, so no test touches the
// process environment while threads run.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/environment.hpp"

namespace dk::test {

class TestEnv {
 public:
  void set(const std::string& name, const std::string& value) {
    std::lock_guard lock(state_->mutex);
    state_->variables[name] = value;
  }
  void unset(const std::string& name) {
    std::lock_guard lock(state_->mutex);
    state_->variables.erase(name);
  }
  // Reads the table as it is at each call.
  EnvLookup lookup() const {
    return [state = state_](const char* name) -> std::optional<std::string> {
      std::lock_guard lock(state->mutex);
      if (auto it = state->variables.find(name); it != state->variables.end()) return it->second;
      return std::nullopt;
    };
  }

 private:
  struct State {
    std::mutex mutex;
    std::map<std::string, std::string> variables;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace dk::test
