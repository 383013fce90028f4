#pragma once
// The framework's plug-ins as the page reaches them: calls named "plugin:{name}|{command}" never go to the
// command router. Each is checked against the page permissions of the calling window, then handled by the
// window, web-view, path, app, process and updater plug-ins. The dialog and log plug-ins serve the back end only.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "platform/updater.hpp"
#include "records/json_value.hpp"
#include "framework/app_handle.hpp"
#include "framework/call.hpp"
#include "framework/router.hpp"

namespace dk::platform {

// What the window plug-ins need from the window layer; runs on the window's thread.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  // One window operation ("close", "maximize", "set_title", "is_maximized" ...) on the window of `label`.
  virtual Result<json::Value> window_command(const std::string& label, std::string_view command,
                                             const json::Value& args) = 0;
  // Opens a page window; the label and address have been checked.
  virtual Result<void> create_window(const std::string& label, const std::string& path, const std::string& title,
                                     int width, int height) = 0;
};

struct PluginName {
  std::string plugin;
  std::string command;
};

// "plugin:updater|check" -> {updater, check}; nullopt for a name without the plug-in form.
std::optional<PluginName> parse_plugin_name(std::string_view name);
bool is_plugin_call(std::string_view name);

// Windows whose pages hold the permissions: "main", "indicator-editor" and "chart-*".
bool window_has_capability(std::string_view label);
bool command_granted(const PluginName& name);

// Labels the page may give the windows it opens: "indicator-editor", and "chart-" with a symbol of letters,
// digits and ._:/+=- (at most 64).
bool valid_window_label(std::string_view label);

class PluginHost {
 public:
  PluginHost(AppHandle& app, std::shared_ptr<Updater> updater, WindowControl* windows);

  // Answers the call exactly once; asynchronous plug-in commands answer from a runtime task.
  void handle(const std::string& caller_label, Call call);

 private:
  void updater_command(const std::string& command, Call call);
  Result<json::Value> window_command(const std::string& caller_label, const std::string& command,
                                     const json::Value& args);
  Result<json::Value> create_window(const json::Value& args);

  AppHandle& app_;
  std::shared_ptr<Updater> updater_;
  WindowControl* windows_;
};

// The one door for the bridge's calls: "plugin:" names go to the plug-ins, every other name to the router (which
// answers "Command {} not found" for a name it does not know).
void dispatch_call(const std::string& caller_label, Call call, PluginHost& plugins, const CommandRouter& router);

}  // namespace dk::platform
