#pragma once
// Reading a file back whole, without exceptions and without waiting on something that is not a plain file (a FIFO
// would hold the reader until some writer came).
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace dk {

// The bytes of the plain file at `path` (a symbolic link is followed). None when nothing is at `path`. Otherwise
// fails with "could not read {path}: {reason}": the system's text for a folder ("Is a directory"), a missing
// permission or a failed read, and "it is not a regular file" for a FIFO, socket or device, which is never opened.
Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path);

}  // namespace dk
