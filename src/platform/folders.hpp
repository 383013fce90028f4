#pragma once
// The per-user folders on Linux, after the XDG base-directory and user-directory rules: application data under
// $XDG_DATA_HOME (else ~/.local/share), logs inside it, Pictures from user-dirs.dirs (else ~/Pictures).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/environment.hpp"
#include "core/result.hpp"
#include "framework/app_handle.hpp"

namespace dk::platform {

using dk::EnvLookup;
using dk::process_environment;

// Resolved at each call, never cached; "unknown path" when the folder cannot be resolved (no absolute home, or
// Pictures switched off in user-dirs.dirs).
Result<std::filesystem::path> resolve_folder(Folder which, const EnvLookup& env);

}  // namespace dk::platform
