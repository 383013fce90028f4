#pragma once
// The pinned llama.cpp server build: which asset serves this platform, where it lies, and its installation
// (download, digest proof, unpacking through a staging folder) when no executable is there yet.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/result.hpp"
#include "runtime/task.hpp"

namespace dk {

inline constexpr std::string_view kServerExecutable = "llama-server";

// "cpu" or "vulkan".
Result<std::string> runtime_asset_name(std::string_view backend);
// The pinned digest of the asset; none when the name is unknown or its row is empty.
std::optional<std::string> runtime_release_asset(Context& ctx, std::string_view asset);
Result<std::filesystem::path> runtime_backend_dir(Context& ctx, std::string_view backend);
// Depth-first: files of a folder before its sub-folders, sub-folders last-pushed first. Links are not followed
// and staging folders are not entered.
std::optional<std::filesystem::path> runtime_find_file(const std::filesystem::path& folder, std::string_view name);
std::optional<std::filesystem::path> runtime_server_exe(Context& ctx, std::string_view backend);
// Deletes the regular files directly in the release folder; never fails.
void runtime_prune_builds(Context& ctx);
bool runtime_installed(Context& ctx);
// Digest check, write and unpack of a downloaded archive (blocking).
Result<std::filesystem::path> runtime_install_archive(Context& ctx, std::string_view backend, std::string_view asset,
                                                      const std::string& body);
Task<Result<std::filesystem::path>> runtime_ensure_server(Context& ctx, std::string backend);

}  // namespace dk
