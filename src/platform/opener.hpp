#pragma once
// Hands addresses and folders to the desktop: programs are started with an argument list (never through a shell),
// detached from our process group, with their output discarded, and reaped in the background.
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/result.hpp"

namespace dk::platform {

struct OpenerPrograms {
  // Opens an address or a folder with the desktop's default handler.
  std::string open = "xdg-open";
  // Sends one D-Bus message (the file manager's "show this item selected" call).
  std::string dbus_send = "dbus-send";
};

// The file URI of an absolute path, every byte outside the unreserved set and "/" percent-encoded.
std::string file_uri(const std::filesystem::path& path);

class SystemOpener {
 public:
  explicit SystemOpener(OpenerPrograms programs = {});
  ~SystemOpener();
  SystemOpener(const SystemOpener&) = delete;
  SystemOpener& operator=(const SystemOpener&) = delete;

  // Success once the handler has started; its own outcome is not awaited.
  Result<void> open_url(const std::string& url);
  // select: asks the file manager to show the item selected in its folder; when no file manager answers that
  // call, the containing folder is opened instead. Otherwise opens the folder itself.
  Result<void> reveal(const std::filesystem::path& path, bool select);

  // Waits until every program started so far has ended (tests). The destructor does not wait: a handler may
  // run as long as the browser it became.
  void wait_idle();

  struct Children;

 private:
  OpenerPrograms programs_;
  std::shared_ptr<Children> children_;
};

}  // namespace dk::platform
