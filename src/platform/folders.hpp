#pragma once
// The per-user folders on Linux, after the XDG base-directory and user-directory rules: application data under
// $XDG_DATA_HOME (else ~/.local/share), logs inside it, Pictures from user-dirs.dirs (else ~/Pictures).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "framework/app_handle.hpp"

namespace dk::platform {

// Reads one environment variable; tests pass their own.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment; HOME falls back to the password database when unset.
EnvLookup process_environment();

// Resolved at each call, never cached; "unknown path" when the folder cannot be resolved (no absolute home, or
// Pictures switched off in user-dirs.dirs).
Result<std::filesystem::path> resolve_folder(Folder which, const EnvLookup& env);

}  // namespace dk::platform
