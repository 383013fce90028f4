#pragma once
// The set-up step: runs once when the application is ready, before the first command call reaches the router.
// Installs logging (its only failure that ends the process), writes the start-up line, then runs the set-up calls
// of the other subsystems (open the store, start the book recorders, load the stored data keys) as they exist.
#include <functional>
#include <memory>

#include "core/result.hpp"
#include "framework/app_handle.hpp"
#include "shell/log_sinks.hpp"

namespace dk {

struct SetupSteps {
  // Opens the local store; a failure is logged under "store" and start-up goes on.
  std::function<Result<void>(AppHandle&)> store_open;
  // Starts background recorders on the runtime and returns at once.
  std::function<void(AppHandle&)> start_book_recorders;
  // Copies the stored data keys into the settings slots that are still empty; never fails.
  std::function<void()> load_data_keys;
};

// "Failed to setup app: {}" is the caller's to print when this fails.
Result<std::unique_ptr<Logging>> app_setup(AppHandle& app, const LoggingOptions& logging, const SetupSteps& steps);

}  // namespace dk
