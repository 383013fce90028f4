#pragma once
// The back end without its window: the command router with every subsystem's commands, event delivery to
// whoever listens (the web view's bridge, the command-line driver, tests), the per-user folders and the desktop
// opener, the set-up step and the exit hooks. It builds and owns the context every subsystem's state lives in, so
// two back ends in one process share nothing. The window layer attaches its dialogs and exit when there is one.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "platform/folders.hpp"
#include "platform/opener.hpp"
#include "framework/app_handle.hpp"
#include "framework/call.hpp"
#include "shell/exit_hooks.hpp"
#include "shell/log_sinks.hpp"
#include "framework/router.hpp"
#include "shell/setup.hpp"

namespace dk {

// Enters the commands of every subsystem into the router, each handed the context; a command not built is simply
// not there.
void register_all_commands(CommandRouter& router, Context& ctx);

// The set-up steps the subsystems add, in their order (store, recorders, data keys).
SetupSteps all_setup_steps(Context& ctx);
// The exit hooks in their order: the model server first, then the Alpaca stream, then the Databento stream.
void add_all_exit_hooks(ExitHooks& hooks, Context& ctx);

// What a window layer lends the back end.
class WindowServices {
 public:
  virtual ~WindowServices() = default;
  virtual void show_message(MessageDialog dialog, AppHandle::DialogDone done) = 0;
  virtual void request_exit(int code) = 0;
};

struct BackendOptions {
  // The environment the folders, the settings and the sign-in read (tests pass a table).
  EnvLookup environment = process_environment();
  platform::OpenerPrograms programs;
};

class Backend : public AppHandle {
 public:
  using EventSink = std::function<void(std::string_view event, const std::string& payload_json)>;

  Backend();
  explicit Backend(BackendOptions options);
  ~Backend() override;
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  Context& context() { return ctx_; }
  const CommandRouter& router() const { return router_; }
  CommandRouter& router() { return router_; }

  // The set-up step: logging, the start-up line, the other subsystems' set-up calls. Once; a failure here is
  // "Failed to setup app: {}" for the caller to report.
  Result<void> setup(const LoggingOptions& logging = {});
  Result<void> setup(const LoggingOptions& logging, const SetupSteps& steps);

  // One command call from the page (or a stand-in): answered exactly once through `on_answer`, with
  // "Command {} not found" for an unknown name.
  void call(std::string name, std::variant<json::Value, Bytes> payload, Responder::Fn on_answer);

  // Listeners receive every event emitted after they subscribe, from whichever thread emits it.
  void subscribe(EventSink sink);
  // Waits until the lines logged so far (the set-up's, say) have gone out as page events, so that a listener that
  // subscribes next hears only what comes after.
  void flush_page_log();
  void emit(std::string_view event, std::string payload_json) override;

  Result<std::filesystem::path> folder(Folder which) override;
  Result<void> open_url(const std::string& url) override;
  Result<void> reveal(const std::filesystem::path& path, bool select) override;
  void show_message(MessageDialog dialog, DialogDone done) override;
  void add_exit_hook(std::string name, std::function<void()> hook) override;
  void request_exit(int code) override;
  void request_restart() override;

  // The window layer, while it exists (main thread).
  void attach_window(WindowServices* window);

  // The exit event: runs the exit hooks once, then stops the page's log sink. The runtime's own shutdown follows.
  void exit();
  bool restart_requested() const { return restart_.load(); }
  int exit_code() const { return exit_code_.load(); }
  platform::SystemOpener& opener() { return opener_; }

 private:
  BackendOptions options_;
  Context ctx_;
  CommandRouter router_;
  std::mutex sinks_mutex_;
  std::vector<EventSink> sinks_;
  platform::SystemOpener opener_;
  ExitHooks exit_hooks_;
  std::unique_ptr<Logging> logging_;
  std::mutex window_mutex_;
  WindowServices* window_ = nullptr;
  std::atomic<bool> restart_{false};
  std::atomic<int> exit_code_{0};
};

}  // namespace dk
