#pragma once
// The running application as command handlers see it: event emission, the per-user folders, the desktop opener,
// native message dialogs, and the exit hooks that owning subsystems register. Everything but emit has a default
// that says plainly the service is not there, so a handle for tests only overrides what it needs.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace dk {

// The folders the application resolves at each call; "unknown path" when one cannot be resolved.
enum class Folder {
  AppData,   // the roaming application-data folder, then the identifier
  LocalData, // the local application-data folder, then the identifier
  Log,       // the local application-data folder, then the identifier, then "logs"
  Pictures,  // the user's Pictures folder
};

enum class DialogKind { Info, Warning, Error };
enum class DialogButtons { Ok, OkCancel, YesNo };
enum class DialogAnswer { Ok, Cancel, Yes, No };

struct MessageDialog {
  std::string title;
  std::string message;
  DialogKind kind = DialogKind::Info;
  DialogButtons buttons = DialogButtons::Ok;
};

class AppHandle {
 public:
  using DialogDone = std::function<void(Result<DialogAnswer>)>;

  virtual ~AppHandle() = default;
  // Pushes an event to every page; `payload_json` is one JSON text. Callable from any thread.
  virtual void emit(std::string_view event, std::string payload_json) = 0;

  virtual Result<std::filesystem::path> folder(Folder which);
  // Opens a web address with the desktop's default handler, without waiting for it.
  virtual Result<void> open_url(const std::string& url);
  // Shows a folder in the file manager, or a file selected in its folder.
  virtual Result<void> reveal(const std::filesystem::path& path, bool select);
  // Shows a native message dialog on the window's thread; `done` runs once with the answer (any thread).
  virtual void show_message(MessageDialog dialog, DialogDone done);
  // Runs `hook` once on the application's exit event, after the hooks registered before it.
  virtual void add_exit_hook(std::string name, std::function<void()> hook);
  // Ends the application as if its last window had closed; with restart, the program then starts again.
  virtual void request_exit(int code);
  virtual void request_restart();
};

}  // namespace dk
