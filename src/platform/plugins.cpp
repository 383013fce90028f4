/*
 * Gates and serves the page's plug-in calls. dispatch_call sends names with the "plugin:" prefix
 * to PluginHost::handle and everything else to the command router. handle splits the name into
 * plugin and command, and rejects the call unless the calling window's label has the capability
 * and the pair is listed in kGranted. It also requires a JSON payload. It then answers through the
 * call's responder: window and webview calls go to WindowControl, path calls to AppHandle folders,
 * and process calls to AppHandle exit or restart. Updater calls go to a coroutine that answers
 * once the updater finishes.
 */
#include "platform/plugins.hpp"

#include <array>

#include "runtime/runtime.hpp"
#include "framework/app_info.hpp"

namespace dk::platform {
namespace {

// The commands granted to the page, beyond which nothing of a plug-in is reachable from it.
constexpr std::array kGranted = {
    // window: read-only queries
    "window|is_maximized", "window|is_minimized", "window|is_visible", "window|is_focused", "window|title",
    "window|inner_size", "window|scale_factor",
    // window: the page's own title bar
    "window|close", "window|destroy", "window|maximize", "window|minimize", "window|unmaximize",
    "window|toggle_maximize", "window|set_title", "window|start_dragging",
    // web views
    "webview|create_webview_window",
    // paths and application information
    "path|resolve_directory", "app|version", "app|name", "app|identifier",
    // process
    "process|exit", "process|restart",
    // updater
    "updater|check", "updater|download", "updater|install", "updater|download_and_install",
};

// Returns null for a non-object, so every argument helper treats a non-object payload as having no
// arguments.
const json::Value* member(const json::Value& args, std::string_view key) {
  return args.is_object() ? args.find(key) : nullptr;
}

std::optional<std::string> string_arg(const json::Value& args, std::string_view key) {
  const json::Value* v = member(args, key);
  if (v == nullptr || v->kind() != json::Kind::String) return std::nullopt;
  return v->as_string();
}

// The negated test also rejects NaN. Accepted fractions are truncated toward zero, so 560.9 gives
// 560. Out-of-range values give nullopt, so callers fall back to their default instead of
// clamping.
std::optional<int> int_arg(const json::Value& args, std::string_view key, int min, int max) {
  const json::Value* v = member(args, key);
  if (v == nullptr || v->kind() != json::Kind::Number) return std::nullopt;
  const double d = v->as_number().as_f64();
  if (!(d >= min && d <= max)) return std::nullopt;
  return static_cast<int>(d);
}

// A page path inside our own assets: relative, without a scheme, without "..".
bool valid_page_path(std::string_view path) {
  // ".." is refused anywhere, even inside a name such as "a..b", and refusing ':' excludes any
  // scheme.
  if (path.empty() || path.size() > 256 || path.front() == '/' || path.find(':') != std::string_view::npos ||
      path.find('\\') != std::string_view::npos || path.find("..") != std::string_view::npos) {
    return false;
  }
  for (char c : path) {
    // Refuses space, control characters and DEL; bytes above 0x7F pass.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

json::Value release_value(const UpdateRelease& r, std::string_view current) {
  return json::Value::object({{"version", json::Value(r.version)},
                              {"current_version", json::Value(std::string(current))},
                              {"notes", json::Value(r.notes)},
                              {"pub_date", json::Value(r.pub_date)}});
}

}  // namespace

// Splits at the first '|', so "plugin:window|close" gives {window, close}; any later bars stay in
// the command.
std::optional<PluginName> parse_plugin_name(std::string_view name) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!name.starts_with(kPrefix)) return std::nullopt;
  name.remove_prefix(kPrefix.size());
  const auto bar = name.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  return PluginName{std::string(name.substr(0, bar)), std::string(name.substr(bar + 1))};
}

bool is_plugin_call(std::string_view name) { return name.starts_with("plugin:"); }

bool window_has_capability(std::string_view label) {
  // Only these labels may use the granted commands; calls from any other window are refused
  // outright.
  return label == "main" || label == "indicator-editor" || label.starts_with("chart-");
}

bool command_granted(const PluginName& name) {
  const std::string key = name.plugin + "|" + name.command;
  for (std::string_view g : kGranted) {
    if (g == key) return true;
  }
  return false;
}

// Accepts the labels the page may create: "indicator-editor", or "chart-" followed by 1 to 64
// letters, digits or characters from ._:/+=-. "main" is not among them.
bool valid_window_label(std::string_view label) {
  if (label == "indicator-editor") return true;
  if (!label.starts_with("chart-")) return false;
  const std::string_view symbol = label.substr(6);
  if (symbol.empty() || symbol.size() > 64) return false;
  for (char c : symbol) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    std::string_view("._:/+=-").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

PluginHost::PluginHost(AppHandle& app, std::shared_ptr<Updater> updater, WindowControl* windows)
    : app_(app), updater_(std::move(updater)), windows_(windows) {}

void PluginHost::handle(const std::string& caller_label, Call call) {
  auto name = parse_plugin_name(call.name);
  if (!name) {
    call.responder.reject(fmt::format("Command {} not found", call.name));
    return;
  }
  // Both checks run before the payload is examined, so a refused window learns nothing about the
  // argument rules.
  if (!window_has_capability(caller_label) || !command_granted(*name)) {
    call.responder.reject(fmt::format("{}.{} not allowed on window {}", name->plugin, name->command, caller_label));
    return;
  }
  if (!std::holds_alternative<json::Value>(call.payload)) {
    call.responder.reject(fmt::format("{}.{} expects a JSON object of arguments", name->plugin, name->command));
    return;
  }
  const json::Value args = std::get<json::Value>(call.payload);
  // Captures call by reference. It is not used on the updater branch, which moves call into the
  // coroutine.
  auto answer = [&call](Result<json::Value> r) {
    if (r) {
      call.responder.resolve(r->dump());
    } else {
      call.responder.reject(std::move(r).error());
    }
  };

  if (name->plugin == "updater") {
    updater_command(name->command, std::move(call));
  } else if (name->plugin == "window") {
    answer(window_command(caller_label, name->command, args));
  } else if (name->plugin == "webview") {
    answer(create_window(args));
  } else if (name->plugin == "app") {
    if (name->command == "version") answer(json::Value(std::string(kVersion)));
    if (name->command == "name") answer(json::Value(std::string(kProductName)));
    if (name->command == "identifier") answer(json::Value(std::string(kIdentifier)));
  } else if (name->plugin == "path") {
    const auto dir = string_arg(args, "directory").value_or("");
    std::optional<Folder> folder;
    if (dir == "AppData") folder = Folder::AppData;
    if (dir == "AppLocalData") folder = Folder::LocalData;
    if (dir == "AppLog") folder = Folder::Log;
    // "Picture" maps to Folder::Pictures; any other name, or a missing one, is answered as an
    // unknown path.
    if (dir == "Picture") folder = Folder::Pictures;
    if (!folder) {
      answer(fail("unknown path"));
    } else if (auto p = app_.folder(*folder)) {
      answer(json::Value(p->string()));
    } else {
      answer(fail(std::move(p).error()));
    }
  } else if (name->plugin == "process") {
    // The reply is sent before the exit or restart is requested. Any process command other than
    // exit restarts, and only the granted exit and restart reach this point.
    answer(json::Value());
    if (name->command == "exit") {
      // A missing, non-numeric or out-of-range code exits with 0.
      app_.request_exit(int_arg(args, "code", -2147483647, 2147483647).value_or(0));
    } else {
      app_.request_restart();
    }
  }
}

Result<json::Value> PluginHost::window_command(const std::string& caller_label, const std::string& command,
                                               const json::Value& args) {
  if (windows_ == nullptr) return fail("there is no window");
  // Uses the caller's own window when no label is given.
  const std::string label = string_arg(args, "label").value_or(caller_label);
  return windows_->window_command(label, command, args);
}

Result<json::Value> PluginHost::create_window(const json::Value& args) {
  if (windows_ == nullptr) return fail("there is no window");
  const json::Value* options = member(args, "options");
  // Options may be nested under "options" or sit at the top level of the arguments.
  const json::Value& o = (options != nullptr && options->is_object()) ? *options : args;
  const auto label = string_arg(o, "label");
  if (!label || !valid_window_label(*label)) return fail("the window label is not one the page may open");
  const std::string path = string_arg(o, "url").value_or("index.html");
  if (!valid_page_path(path)) return fail("a page window may only show the application's own pages");
  const bool chart = label->starts_with("chart-");
  // Chart windows default to 1100x720 and others to 560x440; a width or height outside 100..10000
  // takes the default.
  const int width = int_arg(o, "width", 100, 10000).value_or(chart ? 1100 : 560);
  const int height = int_arg(o, "height", 100, 10000).value_or(chart ? 720 : 440);
  const std::string title = string_arg(o, "title").value_or(std::string(kProductName));
  if (auto made = windows_->create_window(*label, path, title, width, height); !made) return fail(std::move(made).error());
  return json::Value();
}

void PluginHost::updater_command(const std::string& command, Call call) {
  if (!updater_) {
    call.responder.reject("the updater is not configured");
    return;
  }
  // The lambda captures nothing; its by-value parameters are moved into the coroutine frame, so
  // the updater, command and responder stay alive until the reply is sent.
  spawn([](std::shared_ptr<Updater> updater, std::string command, Call call) -> Task<void> {
    if (command == "check") {
      auto found = co_await updater->check();
      if (!found) {
        call.responder.reject(std::move(found).error());
      } else if (!*found) {
        // A check that finds no release resolves with the JSON text null.
        call.responder.resolve("null");
      } else {
        call.responder.resolve(release_value(**found, kVersion).dump());
      }
      co_return;
    }
    if (command == "download" || command == "download_and_install") {
      auto size = co_await updater->download();
      if (!size) {
        call.responder.reject(std::move(size).error());
        co_return;
      }
      if (command == "download") {
        call.responder.resolve(json::Value::object({{"size", json::Value(static_cast<std::int64_t>(*size))}}).dump());
        co_return;
      }
    }
    // "download_and_install" reaches this point after a successful download, and "install" comes
    // here directly.
    if (auto installed = updater->install(); !installed) {
      call.responder.reject(std::move(installed).error());
    } else {
      call.responder.resolve("null");
    }
  }(updater_, command, std::move(call)));
}

void dispatch_call(const std::string& caller_label, Call call, PluginHost& plugins, const CommandRouter& router) {
  if (is_plugin_call(call.name)) {
    plugins.handle(caller_label, std::move(call));
  } else {
    invoke(router, std::move(call));
  }
}

}  // namespace dk::platform
