// dravenkol: the trader's workstation process. Prepares the environment, builds the application, opens the main
// window, runs the set-up step, runs the event loop, and on exit stops what runs (and starts again on request).
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "app/backend.hpp"
#include "core/os_error.hpp"
#include "platform/assets.hpp"
#include "platform/desktop.hpp"
#include "platform/plugins.hpp"
#include "platform/updater.hpp"
#include "platform/updater_fetch.hpp"
#include "runtime/runtime.hpp"
#include "framework/app_info.hpp"
#include "shell/start_environment.hpp"

// Declared at global scope; returns the bundled page assets that the window serves.
const dk::platform::AssetBundle& ui_assets();

namespace {

// Stack size for the thread that builds the context: 8 × 1024 × 1024 bytes, that is 8 MiB.
constexpr std::size_t kContextStack = 8'388'608;
constexpr std::string_view kUpdateEndpoint = "https://updates.dravenkol.app/updates/latest.json";
// Base64 of the minisign public-key file that release packages are signed against.
constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOUM3NDgyOTg4QjI2MUIxOApSV1FZR3lhTG1JSjBuTG9DYjQzNXE5UkJudHlq"
    "QU9NaVpOWlNjRkRaeEVaZXVJRTBjQkp1c016cQo=";

// The fixed configuration, built off the main thread's stack.
struct AppContext {
  // Set by the builder thread to the bundle from ui_assets(); it stays null if the thread never
  // ran.
  const dk::platform::AssetBundle* assets = nullptr;
  std::string csp;
  dk::platform::UpdaterConfig updater;
};

// Runs the building on a new thread with the large stack and joins it, so context is complete
// before main reads it. pthread_create returns its error number instead of setting errno, hence
// os_error_text(rc).
bool build_context(AppContext& context, std::string& error) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* c = static_cast<AppContext*>(arg);
        c->assets = &ui_assets();
        c->csp = dk::platform::content_security_policy(*c->assets);
        c->updater.endpoint = std::string(kUpdateEndpoint);
        c->updater.public_key = std::string(kUpdatePublicKey);
        c->updater.current_version = std::string(dk::kVersion);
        return nullptr;
      },
      &context);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    error = std::string("could not start the thread that builds the application context: ") + dk::os_error_text(rc);
    return false;
  }
  pthread_join(thread, nullptr);
  // A missing bundle, or one without index.html, counts as a failed build, and start-up ends with
  // an error.
  if (context.assets == nullptr || context.assets->find("index.html") == nullptr) {
    error = "building the application context failed: the page assets have no index.html";
    return false;
  }
  return true;
}

// Passes the back end's dialogs and exit requests to the desktop. It holds a reference, so the
// back end must be detached from it before the desktop is reset.
class WindowAdapter : public dk::WindowServices {
 public:
  explicit WindowAdapter(dk::platform::Desktop& desktop) : desktop_(desktop) {}
  void show_message(dk::MessageDialog dialog, dk::AppHandle::DialogDone done) override {
    desktop_.show_message(std::move(dialog), std::move(done));
  }
  void request_exit(int code) override { desktop_.request_exit(code); }

 private:
  dk::platform::Desktop& desktop_;
};

}  // namespace

int main(int, char** argv) {
  // OpenSSL 3 loads its default provider on first use; nothing to install here.
  dk::load_dotenv(std::filesystem::current_path());
  dk::prepare_browser_arguments();

  AppContext context;
  std::string error;
  if (!build_context(context, error)) {
    std::fprintf(stderr, "dravenkol: %s\n", error.c_str());
    return 1;
  }

  dk::Backend backend;
  std::unique_ptr<dk::platform::PluginHost> plugins;
  dk::platform::DesktopOptions options;
  options.assets = context.assets;
  options.content_security_policy = context.csp;
  // If the folder lookup fails, data_folder keeps its default and start-up goes on.
  if (auto local = backend.folder(dk::Folder::LocalData)) options.data_folder = *local;
  // plugins is captured by reference and is still null here. It is set below, before the window
  // opens.
  options.on_call = [&backend, &plugins](const std::string& label, dk::Call call) {
    call.app = &backend;
    dk::platform::dispatch_call(label, std::move(call), *plugins, backend.router());
  };
  auto desktop = dk::platform::Desktop::create(std::move(options));
  if (!desktop) {
    std::fprintf(stderr, "dravenkol: building the application failed: %s\n", desktop.error().c_str());
    return 1;
  }
  auto updater = std::make_shared<dk::platform::Updater>(context.updater, dk::platform::http_update_fetch());
  plugins = std::make_unique<dk::platform::PluginHost>(backend, updater, desktop->get());
  // Every back-end event goes to the desktop through a raw pointer, so the runtime is shut down,
  // ending emits, before the desktop is reset.
  backend.subscribe([d = desktop->get()](std::string_view event, const std::string& payload) { d->emit(event, payload); });
  WindowAdapter window(**desktop);
  backend.attach_window(&window);
  (*desktop)->exit_on_signals();

  if (auto opened = (*desktop)->open_window(dk::platform::main_window_spec()); !opened) {
    std::fprintf(stderr, "dravenkol: building the application failed: %s\n", opened.error().c_str());
    return 1;
  }
  if (auto ready = backend.setup(); !ready) {
    std::fprintf(stderr, "Failed to setup app: %s\n", ready.error().c_str());
    return 1;
  }

  // Blocks until the desktop's event loop ends, whether by a request_exit or a signal.
  const int loop_code = (*desktop)->run();

  // The exit event: the owners' stops, in their order; then the runtime (nothing emits after it), then the window
  // layer.
  backend.exit();
  // Comes after the exit hooks, so their stop signals are sent while the runtime still runs.
  dk::Runtime::shutdown();
  // Detaches the stack-held adapter before the desktop it refers to is reset.
  backend.attach_window(nullptr);
  desktop->reset();
  std::fflush(stdout);
  // execv replaces the process with the same executable and arguments. It returns only on failure,
  // with errno set.
  if (backend.restart_requested()) {
    ::execv("/proc/self/exe", argv);
    std::fprintf(stderr, "dravenkol: could not start again: %s\n", dk::os_error_text(errno).c_str());
    return 1;
  }
  // A non-zero loop code wins; otherwise the code given to request_exit is returned, or 0 when
  // none was asked for.
  return loop_code != 0 ? loop_code : backend.exit_code();
}
