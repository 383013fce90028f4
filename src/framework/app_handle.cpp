#include "framework/app_handle.hpp"

namespace dk {

Result<std::filesystem::path> AppHandle::folder(Folder) { return fail("unknown path"); }

Result<void> AppHandle::open_url(const std::string&) { return fail("no desktop opener is available"); }

Result<void> AppHandle::reveal(const std::filesystem::path&, bool) { return fail("no file manager is available"); }

// NOLINTNEXTLINE(performance-unnecessary-value-param): the virtual's signature; overrides keep what they are given
void AppHandle::show_message(MessageDialog, DialogDone done) { done(fail("no window is open to show a dialog")); }

// NOLINTNEXTLINE(performance-unnecessary-value-param): the virtual's signature; overrides keep what they are given
void AppHandle::add_exit_hook(std::string, std::function<void()>) {}

void AppHandle::request_exit(int) {}

void AppHandle::request_restart() {}

}  // namespace dk
