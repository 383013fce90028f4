#pragma once
// The set-up step: runs once when the application is ready, before the first command call reaches the router.
// Installs logging (its only failure that ends the process), writes the start-up line, then runs the set-up steps
// the subsystems added (open the store, start the book recorders, load the stored data keys), in their order.
#include <functional>
#include <memory>

#include "core/result.hpp"
#include "framework/app_handle.hpp"
#include "framework/setup_step.hpp"
#include "shell/log_sinks.hpp"

namespace dk {

// "Failed to setup app: {}" is the caller's to print when this fails.
Result<std::unique_ptr<Logging>> app_setup(AppHandle& app, const LoggingOptions& logging, const SetupSteps& steps);

}  // namespace dk
