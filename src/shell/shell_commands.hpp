#pragma once
// The shell's own commands: the page's log lines, web links, the log folder, the settings backup and chart
// snapshots. All synchronous.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "framework/app_handle.hpp"
#include "framework/router.hpp"

namespace dk {

constexpr std::string_view kBackupFileName = "config.backup.json";
constexpr std::size_t kSnapshotMaxBytes = 33'554'432;
constexpr std::string_view kSnapshotFolderName = "dravenkol";

Result<void> log_event(const std::string& level, const std::string& message);
Result<void> open_external(AppHandle& app, const std::string& url);
Result<void> open_logs(AppHandle& app);
Result<void> save_config_backup(AppHandle& app, const std::string& json);
Result<std::optional<std::string>> read_config_backup(AppHandle& app);
Result<std::string> save_snapshot(AppHandle& app, const std::vector<std::uint8_t>& bytes, const std::string& name);

// The file name a snapshot is written under: the last path component of `name` without its final extension, or
// "snapshot", then ".png". Never holds a separator, and is never "." or "..".
std::string snapshot_file_name(std::string_view name);

// Writes `data` to `path` through `path` + ".tmp" and one rename, so the old file stays whole until the new one is.
// A stale ".tmp" (a file, or a symbolic link that is never followed) is removed first.
Result<void> replace_file(const std::filesystem::path& path, std::string_view data);

void register_shell_commands(CommandRouter& router);

}  // namespace dk
