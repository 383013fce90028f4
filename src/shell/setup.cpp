/*
 * Starts the application: it finds the log folder, installs logging, logs a start line, then runs
 * each set-up step in order. A failing step is logged and the rest still run; only the folder
 * lookup or the install fail the call.
 */
#include "shell/setup.hpp"

#include "core/log.hpp"
#include "framework/app_info.hpp"

namespace dk {

Result<std::unique_ptr<Logging>> app_setup(AppHandle& app, const LoggingOptions& logging_options,
                                           const SetupSteps& steps) {
  auto log_folder = app.folder(Folder::Log);
  if (!log_folder) return fail(std::move(log_folder).error());
  auto logging = Logging::install(app, *log_folder, logging_options);
  if (!logging) return logging;

  log::info("app_lib", "{} {} started", kProductName, kVersion);

  for (const SetupStep& step : steps) {
    if (auto done = step.run(app); !done) log::error(step.name, "{}: {}", step.on_failure, done.error());
  }
  return logging;
}

}  // namespace dk
