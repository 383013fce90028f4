#include "platform/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/file_read.hpp"
#include "framework/app_info.hpp"

namespace dk::platform {
namespace {

std::optional<std::filesystem::path> absolute_var(const EnvLookup& env, const char* name) {
  auto v = env(name);
  if (!v || v->empty() || v->front() != '/') return std::nullopt;  // relative values are ignored, as XDG says
  return std::filesystem::path(*v);
}

std::optional<std::filesystem::path> home(const EnvLookup& env) { return absolute_var(env, "HOME"); }

std::optional<std::filesystem::path> base(const EnvLookup& env, const char* var, const char* fallback) {
  if (auto p = absolute_var(env, var)) return p;
  if (auto h = home(env)) return *h / fallback;
  return std::nullopt;
}

// XDG_PICTURES_DIR from user-dirs.dirs: "$HOME/rest" or "/absolute". nullopt when the file does not name it;
// an empty path when it names the home folder itself (the way to switch a folder off).
std::optional<std::filesystem::path> configured_pictures(const EnvLookup& env, const std::filesystem::path& home_dir) {
  auto config = base(env, "XDG_CONFIG_HOME", ".config");
  if (!config) return std::nullopt;
  // A file that cannot be read (a folder or a FIFO in its place included) counts as absent.
  const auto text = read_whole_file(*config / "user-dirs.dirs");
  if (!text || !*text) return std::nullopt;
  std::optional<std::filesystem::path> found;
  std::istringstream in(**text);
  std::string line;
  while (std::getline(in, line)) {
    constexpr std::string_view kKey = "XDG_PICTURES_DIR=\"";
    if (!line.starts_with(kKey)) continue;
    const auto end = line.find('"', kKey.size());
    if (end == std::string::npos) continue;
    std::string value = line.substr(kKey.size(), end - kKey.size());
    std::filesystem::path p;
    if (value == "$HOME" || value == "$HOME/") {
      p = home_dir;
    } else if (value.starts_with("$HOME/")) {
      p = home_dir / value.substr(6);
    } else if (value.starts_with("/")) {
      p = value;
    } else {
      continue;
    }
    found = p.lexically_normal() == home_dir.lexically_normal() ? std::filesystem::path() : p;
  }
  return found;
}

}  // namespace

Result<std::filesystem::path> resolve_folder(Folder which, const EnvLookup& env) {
  const std::string id(kIdentifier);
  switch (which) {
    case Folder::AppData:
    case Folder::LocalData:
      if (auto data = base(env, "XDG_DATA_HOME", ".local/share")) return *data / id;
      break;
    case Folder::Log:
      if (auto data = base(env, "XDG_DATA_HOME", ".local/share")) return *data / id / "logs";
      break;
    case Folder::Pictures: {
      auto h = home(env);
      if (!h) break;
      auto configured = configured_pictures(env, *h);
      if (!configured) return *h / "Pictures";
      if (configured->empty()) break;
      return *configured;
    }
  }
  return fail("unknown path");
}

}  // namespace dk::platform
