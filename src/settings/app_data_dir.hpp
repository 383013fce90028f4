#pragma once
// The application's own data folder: $XDG_DATA_HOME (else ~/.local/share), then the identifier. The window layer
// may later answer this from its own path resolver; everything that needs the folder asks here.
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace dk {

inline constexpr std::string_view kAppIdentifier = "com.dravenkol.desktop";

// "unknown path" when neither an absolute XDG_DATA_HOME nor HOME is set.
Result<std::filesystem::path> app_data_dir();

}  // namespace dk
