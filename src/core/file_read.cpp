#include "core/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <string_view>

#include "core/os_error.hpp"

namespace dk {
namespace {

Result<std::optional<std::string>> cannot_read(const std::filesystem::path& path, std::string_view reason) {
  return fail(fmt::format("could not read {}: {}", path.string(), reason));
}

// Folders get the system's own text; anything else that is not a plain file is never read.
std::optional<std::string> not_a_file(mode_t mode) {
  if (S_ISREG(mode)) return std::nullopt;
  if (S_ISDIR(mode)) return os_error_text(EISDIR);
  return "it is not a regular file";
}

}  // namespace

Result<std::optional<std::string>> read_whole_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return cannot_read(path, os_error_text(errno));
  }
  if (auto reason = not_a_file(st.st_mode)) return cannot_read(path, *reason);
  // Non-blocking, in case the name was changed to a FIFO since the check; the open file is checked again.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return cannot_read(path, os_error_text(errno));
  }
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return cannot_read(path, os_error_text(error));
  }
  if (auto reason = not_a_file(st.st_mode)) {
    ::close(fd);
    return cannot_read(path, *reason);
  }
  std::string bytes;
  if (st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return cannot_read(path, os_error_text(error));
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return std::optional<std::string>(std::move(bytes));
}

}  // namespace dk
