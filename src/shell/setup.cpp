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

  if (steps.store_open) {
    if (auto opened = steps.store_open(app); !opened) {
      log::error("store", "could not open the store, journal falls back to local storage: {}", opened.error());
    }
  }
  if (steps.start_book_recorders) steps.start_book_recorders(app);
  if (steps.load_data_keys) steps.load_data_keys();
  return logging;
}

}  // namespace dk
