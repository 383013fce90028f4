#pragma once
// The window layer on GTK 3 and WebKitGTK: the event loop, windows with their web views, the asset scheme, the
// invoke bridge, events to every page and native message dialogs. Everything here runs on the thread that
// created the Desktop (the window's thread) unless it says "any thread".
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/assets.hpp"
#include "platform/plugins.hpp"
#include "framework/app_handle.hpp"
#include "framework/call.hpp"

namespace dk::platform {

struct WindowSpec {
  std::string label;
  std::string title;
  std::string path = "index.html";  // under the asset root
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool decorated = true;
  bool centered = false;
};

// The main window as the application opens it.
WindowSpec main_window_spec();

struct DesktopOptions {
  const AssetBundle* assets = nullptr;
  // Where the pages' storage lives; none keeps it in memory for this run only.
  std::optional<std::filesystem::path> data_folder;
  // Every call the bridge accepts, with the label of the calling window. Answered exactly once.
  std::function<void(const std::string& window_label, Call call)> on_call;
  // Replaces the policy the assets are served with (test pages).
  std::optional<std::string> content_security_policy;
};

class Desktop : public WindowControl {
 public:
  // Fails when no display can be opened.
  static Result<std::unique_ptr<Desktop>> create(DesktopOptions options);
  ~Desktop() override;
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  Result<void> open_window(const WindowSpec& spec);
  // Runs the event loop until the last window has closed or an exit was requested; returns the exit code.
  int run();

  // SIGTERM, SIGINT and SIGHUP end the loop as an exit request does.
  void exit_on_signals();

  // Any thread.
  void request_exit(int code);
  void emit(std::string_view event, std::string payload_json);
  void post(std::function<void()> work);
  void show_message(MessageDialog dialog, AppHandle::DialogDone done);

  // Tests answer dialogs through this: it sees each dialog once it is shown and returns the button to press.
  void set_dialog_responder(std::function<DialogAnswer(const MessageDialog&)> responder);
  // Called when a window's page has finished loading (label, address).
  void set_load_observer(std::function<void(const std::string& label, const std::string& uri)> observer);
  // Runs a script in the page of a window (tests); the result as text.
  void evaluate(const std::string& label, const std::string& script, std::function<void(Result<std::string>)> done);
  // A PNG of the window's page (tests, screenshots).
  void snapshot(const std::string& label, std::filesystem::path png, std::function<void(Result<void>)> done);
  bool has_window(const std::string& label) const;
  // Turns the loop until `done` holds or `limit` has passed (tests); true when `done` held.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

  // WindowControl
  Result<json::Value> window_command(const std::string& label, std::string_view command,
                                     const json::Value& args) override;
  Result<void> create_window(const std::string& label, const std::string& path, const std::string& title,
                             int width, int height) override;

  struct State;

 private:
  explicit Desktop(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace dk::platform
