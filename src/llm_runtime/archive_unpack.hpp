#pragma once
// Unpacks a server build (tar.gz or zip) into a folder, refusing entries that could reach outside it or make
// anything but plain files and folders. Kept free of the async runtime so that it can be fuzzed.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace dk {

// A tar entry's path may not be absolute or rooted, carry a drive, contain ".." or a backslash path, or a NUL.
Result<void> runtime_check_archive_path(std::string_view path);

// The zip entry's path inside the target, or empty when the entry is to be skipped.
std::string zip_enclosed_path(std::string_view name);

// tar.gz: a link entry fails with "unsafe link entry in archive", a device, FIFO or socket with
// "unsafe entry type in archive: {}", a bad path with "unsafe path in archive: {}". Files keep their exec bit,
// never owner or set-id bits.
Result<void> unpack_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& target);
Result<void> unpack_tar_gz_memory(std::string_view bytes, const std::filesystem::path& target);
// zip: unsafe names are skipped, every other entry is written as a plain file.
Result<void> unpack_zip(const std::filesystem::path& archive, const std::filesystem::path& target);

// SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace dk
