/*
 * Implements Backend. The constructor fills the router and the exit hooks from the context, and
 * setup installs logging once. call wraps a page request into a Call routed with this back end as
 * its app. Events fan out to a copy of the sink list taken under the lock, and dialogs and exit
 * requests go to the attached window when there is one.
 */
#include "app/backend.hpp"

#include "runtime/runtime.hpp"
#include "signin/oauth_sign_in.hpp"

namespace dk {

Backend::Backend() : Backend(BackendOptions{}) {}

// ctx_ is built from options_.environment and opener_ from options_.programs, so options_ must
// stay declared before both.
Backend::Backend(BackendOptions options)
    : options_(std::move(options)), ctx_(options_.environment), opener_(options_.programs) {
  register_all_commands(router_, ctx_);
  add_all_exit_hooks(exit_hooks_, ctx_);
}

Backend::~Backend() {
  if (logging_) logging_->detach_page();
  // The sign-in wait uses the context and this handle: it ends before they go.
  if (oauth_sign_in_pending(ctx_) && !Runtime::on_pool_thread()) block_on(oauth_end_pending_sign_in(ctx_));
}

Result<void> Backend::setup(const LoggingOptions& logging) { return setup(logging, all_setup_steps(ctx_)); }

Result<void> Backend::setup(const LoggingOptions& logging, const SetupSteps& steps) {
  // Once logging is installed, later calls succeed without running the steps again. A failed call
  // leaves logging_ empty, so setup may be tried again.
  if (logging_) return {};
  auto installed = app_setup(*this, logging, steps);
  if (!installed) return fail(std::move(installed).error());
  logging_ = std::move(*installed);
  return {};
}

void Backend::call(std::string name, std::variant<json::Value, Bytes> payload, Responder::Fn on_answer) {
  Call c;
  c.name = std::move(name);
  c.payload = std::move(payload);
  c.responder = Responder(std::move(on_answer));
  c.app = this;
  invoke(router_, std::move(c));
}

void Backend::flush_page_log() {
  if (logging_) logging_->flush_page();
}

void Backend::subscribe(EventSink sink) {
  std::lock_guard lock(sinks_mutex_);
  sinks_.push_back(std::move(sink));
}

void Backend::emit(std::string_view event, std::string payload_json) {
  std::vector<EventSink> sinks;
  {
    std::lock_guard lock(sinks_mutex_);
    // Sinks are called on a copy outside the lock, so a sink may subscribe or emit without
    // deadlocking. A sink added during an emit hears only later events.
    sinks = sinks_;
  }
  for (const auto& sink : sinks) sink(event, payload_json);
}

Result<std::filesystem::path> Backend::folder(Folder which) {
  return platform::resolve_folder(which, options_.environment);
}

Result<void> Backend::open_url(const std::string& url) { return opener_.open_url(url); }

Result<void> Backend::reveal(const std::filesystem::path& path, bool select) { return opener_.reveal(path, select); }

void Backend::show_message(MessageDialog dialog, DialogDone done) {
  std::unique_lock lock(window_mutex_);
  // With no window, the lock is released and AppHandle's own show_message handles the dialog.
  if (window_ == nullptr) {
    lock.unlock();
    AppHandle::show_message(std::move(dialog), std::move(done));
    return;
  }
  // The lock stays held while the window takes the message, so attach_window cannot swap the
  // window out in between.
  window_->show_message(std::move(dialog), std::move(done));
}

void Backend::add_exit_hook(std::string name, std::function<void()> hook) {
  exit_hooks_.add(std::move(name), std::move(hook));
}

void Backend::request_exit(int code) {
  // Stored even with no window, so exit_code() still reports it after the loop ends.
  exit_code_.store(code);
  std::lock_guard lock(window_mutex_);
  if (window_ != nullptr) window_->request_exit(code);
}

void Backend::request_restart() {
  // The restart flag is set before the exit request, so it is already true when the event loop
  // returns.
  restart_.store(true);
  request_exit(0);
}

void Backend::attach_window(WindowServices* window) {
  std::lock_guard lock(window_mutex_);
  window_ = window;
}

void Backend::exit() {
  exit_hooks_.run();
  if (logging_) logging_->detach_page();
}

}  // namespace dk
