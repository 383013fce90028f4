/*
 * Implements the shell's commands and registers them with the router. They cover page log lines,
 * web links, the log folder, a settings backup in the app-data folder and snapshots under the
 * pictures folder. Files are written by write_file, which never follows a link at the target name;
 * replace_file adds a temporary file and a rename for an all-or-nothing update. Errors from folder
 * lookups through AppHandle are returned as they are.
 */
#include "shell/shell_commands.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/file_read.hpp"
#include "core/log.hpp"
#include "core/os_error.hpp"
#include "core/text.hpp"

namespace dk {
namespace {

// For example: "could not write /data/x.json: " followed by the OS text for err.
std::string system_error_text(std::string_view what, const std::filesystem::path& path, int err) {
  return fmt::format("could not {} {}: {}", what, path.string(), os_error_text(err));
}

Result<void> create_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(fmt::format("could not create {}: {}", folder.string(), ec.message()));
  return {};
}

enum class FileMode { CreateOrEmpty, CreateNew };

// Writes the whole of `data` into a new or emptied file (CreateNew: a file that must not exist yet); symbolic links
// at `path` are not followed.
Result<void> write_file(const std::filesystem::path& path, std::string_view data, bool sync,
                        FileMode mode = FileMode::CreateOrEmpty) {
  // O_EXCL fails on any existing name, link or not, before anything is written; O_TRUNC empties an
  // existing file. The 0644 mode applies only to a new file and is reduced by the umask.
  const int how = mode == FileMode::CreateNew ? O_EXCL : O_TRUNC;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | how | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail(system_error_text("write", path, errno));
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return fail(system_error_text("write", path, err));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  // fsync runs only on request: replace_file asks for it so the data is on disk before the rename,
  // and snapshots do not.
  if (sync && ::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(system_error_text("write", path, err));
  }
  // close can report a delayed write error, so its result counts too.
  if (::close(fd) != 0) return fail(system_error_text("write", path, errno));
  return {};
}

// Checks bytes below 0x20 and 0x7F only; bytes of 0x80 and up pass, so "a\tb" is caught and UTF-8
// text is not.
bool has_control_character(std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return true;
  }
  return false;
}

}  // namespace

// Any level but exactly "warn" or "error" is logged as info, "Warn" and "debug" included; the call
// never fails.
Result<void> log_event(const std::string& level, const std::string& message) {
  log::Level l = log::Level::Info;
  if (level == "warn") {
    l = log::Level::Warn;
  } else if (level == "error") {
    l = log::Level::Error;
  }
  log::write(l, "webview", message);
  return {};
}

Result<void> open_external(AppHandle& app, const std::string& url) {
  // Only web addresses, and no control characters: the address goes to another program's argument list.
  if (!(url.starts_with("https://") || url.starts_with("http://")) || has_control_character(url)) {
    return fail("refusing to open a non-web URL");
  }
  return app.open_url(url);
}

Result<void> open_logs(AppHandle& app) {
  auto folder = app.folder(Folder::Log);
  if (!folder) return fail(std::move(folder).error());
  std::error_code ec;
  // A failure here is ignored on purpose.
  std::filesystem::create_directories(*folder, ec);  // a failure shows up when the file manager opens it
  return app.reveal(*folder, false);
}

Result<void> replace_file(const std::filesystem::path& path, std::string_view data) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  // A temporary left by an earlier run that ended half-way (or put there as a symbolic link) goes first: unlink
  // removes the name itself, never what a link points to, and the new file is created only where no name is.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) {
    const int err = errno;
    // EISDIR and EPERM, which unlink gives for a folder, are passed over; the exclusive create
    // below then fails on that name and reports it.
    if (err != EISDIR && err != EPERM) return fail(system_error_text("remove", tmp, err));
  }
  if (auto written = write_file(tmp, data, true, FileMode::CreateNew); !written) return written;
  // The temporary is in the same folder, so rename swaps the name in one step. If it fails, the
  // temporary stays and the next call removes it.
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(system_error_text("replace", path, errno));
  return {};
}

Result<void> save_config_backup(AppHandle& app, const std::string& json) {
  auto folder = app.folder(Folder::AppData);
  if (!folder) return fail(std::move(folder).error());
  if (auto created = create_folder(*folder); !created) return created;
  return replace_file(*folder / kBackupFileName, json);
}

Result<std::optional<std::string>> read_config_backup(AppHandle& app) {
  auto folder = app.folder(Folder::AppData);
  if (!folder) return fail(std::move(folder).error());
  const std::filesystem::path path = *folder / kBackupFileName;
  auto text = read_whole_file(path);
  // An error, or an empty optional from read_whole_file, is returned as it is; only text that is
  // there gets the UTF-8 check.
  if (!text || !*text) return text;
  if (!is_valid_utf8(**text)) return fail(fmt::format("could not read {}: the file is not valid UTF-8 text", path.string()));
  return text;
}

// Examples: "C:\shots\chart.v2.png" gives "chart.v2.png", ".hidden" gives ".hidden.png", "x."
// gives "x.png", and "D:" or "a/.." gives "snapshot.png".
std::string snapshot_file_name(std::string_view name) {
  const auto sep = name.find_last_of("/\\");
  std::string_view component = sep == std::string_view::npos ? name : name.substr(sep + 1);
  // Only a leading letter and colon after the last separator are dropped, so "D:name" gives
  // "name".
  if (component.size() >= 2 && component[1] == ':' &&
      ((component[0] >= 'A' && component[0] <= 'Z') || (component[0] >= 'a' && component[0] <= 'z'))) {
    component.remove_prefix(2);
  }
  if (component == "." || component == "..") component = {};  // a folder, not a file name
  const auto dot = component.rfind('.');
  // A dot at position 0 starts the name, not an extension.
  std::string_view stem = (dot == std::string_view::npos || dot == 0) ? component : component.substr(0, dot);
  std::string out;
  if (stem.empty() || stem.find('\0') != std::string_view::npos || !is_valid_utf8(stem)) {
    out = "snapshot";
  } else {
    out = stem;
  }
  return out + ".png";
}

Result<std::string> save_snapshot(AppHandle& app, const std::vector<std::uint8_t>& bytes, const std::string& name) {
  // The size is checked before indexing, so an input under 4 bytes never reads past its end.
  if (bytes.size() > kSnapshotMaxBytes || bytes.size() < 4 || bytes[0] != 0x89 || bytes[1] != 0x50 ||
      bytes[2] != 0x4E || bytes[3] != 0x47) {
    return fail("snapshot must be a PNG under 32 MB");
  }
  const std::string file_name = snapshot_file_name(name);
  auto pictures = app.folder(Folder::Pictures);
  if (!pictures) return fail(std::move(pictures).error());
  const std::filesystem::path folder = *pictures / kSnapshotFolderName;
  if (auto created = create_folder(folder); !created) return fail(std::move(created).error());
  const std::filesystem::path path = folder / file_name;
  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // CreateOrEmpty overwrites an earlier snapshot of the same name.
  if (auto written = write_file(path, data, false); !written) return fail(std::move(written).error());
  (void)app.reveal(path, true);
  return to_utf8_lossy(path.string());
}

// The first string is the command name the page calls; each arg name is the key its value is read
// from.
void register_shell_commands(CommandRouter& router) {
  router.add(command("log_event", log_event, arg<std::string>("level"), arg<std::string>("message")));
  router.add(command("open_external", open_external, app_handle(), arg<std::string>("url")));
  router.add(command("open_logs", open_logs, app_handle()));
  router.add(command("save_config_backup", save_config_backup, app_handle(), arg<std::string>("json")));
  router.add(command("read_config_backup", read_config_backup, app_handle()));
  router.add(command("save_snapshot", save_snapshot, app_handle(), arg<std::vector<std::uint8_t>>("bytes"),
                     arg<std::string>("name")));
}

}  // namespace dk
