/*
 * Unpacks tar.gz archives, from a file or from memory, and zip archives into a target folder, all
 * through unpack_entries. Tar entries are checked strictly: any link, special file, bad path or
 * other non-regular type aborts the unpack. Files written before the failure stay on disk. Zip
 * names are instead normalised by zip_enclosed_path, and names that would leave the folder are
 * skipped. Entry data is streamed to disk by write_entry_data, and sha256_hex is a separate digest
 * helper built on the EVP interface.
 */
#include "core/os_error.hpp"
#include "llm_runtime/archive_unpack.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace dk {
namespace {

using ArchivePtr = std::unique_ptr<archive, decltype(&archive_read_free)>;

// Both separators split, and empty parts are kept: "a//b/" gives "a", "", "b", "".
std::vector<std::string_view> split_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Matches a leading drive letter such as "C:".
bool has_drive(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' && ((path[0] >= 'a' && path[0] <= 'z') || (path[0] >= 'A' && path[0] <= 'Z'));
}

Result<void> write_entry_data(archive* a, const std::filesystem::path& dest, bool executable) {
  std::error_code ec;
  // The parent folders are created first, so entries can arrive before their folder entries.
  std::filesystem::create_directories(dest.parent_path(), ec);
  if (ec) return fail(ec.message());
  // A link planted at the destination is replaced, never followed.
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(dest, ec))) std::filesystem::remove(dest, ec);
  // The mode applies only when open creates the file; the fchmod that follows also resets the mode
  // of a file that already existed. O_NOFOLLOW refuses a link that reappears at the last path
  // component.
  const int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, executable ? 0755 : 0644);
  if (fd < 0) return fail(os_error_text(errno));
  ::fchmod(fd, executable ? 0755 : 0644);
  char buffer[32768];
  while (true) {
    // Reads the current entry's data; 0 marks the end of this entry.
    const la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      std::string text = archive_error_string(a) ? archive_error_string(a) : "archive read error";
      ::close(fd);
      return fail(std::move(text));
    }
    const char* p = buffer;
    std::size_t left = static_cast<std::size_t>(n);
    // Short writes continue from where they stopped, and EINTR retries the same write.
    while (left > 0) {
      const ssize_t w = ::write(fd, p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        std::string text = os_error_text(errno);
        ::close(fd);
        return fail(std::move(text));
      }
      p += w;
      left -= static_cast<std::size_t>(w);
    }
  }
  // A close failure is reported, since written data can still fail at close.
  if (::close(fd) != 0) return fail(os_error_text(errno));
  return {};
}

std::string_view type_name(mode_t type) {
  switch (type) {
    case AE_IFCHR: return "character device";
    case AE_IFBLK: return "block device";
    case AE_IFIFO: return "fifo";
    case AE_IFSOCK: return "socket";
    default: return "unknown";
  }
}

Result<void> unpack_entries(archive* a, const std::filesystem::path& target, bool zip) {
  while (true) {
    archive_entry* entry = nullptr;
    // Return codes at or above ARCHIVE_WARN count as success, so warnings do not stop the unpack.
    const int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) return {};
    if (r < ARCHIVE_WARN) return fail(archive_error_string(a) ? archive_error_string(a) : "archive read error");
    const char* raw = archive_entry_pathname(entry);
    // A null pathname becomes "", which the tar check rejects and zip_enclosed_path skips.
    const std::string path = raw ? raw : "";
    const mode_t type = archive_entry_filetype(entry);
    std::filesystem::path rel;
    if (zip) {
      const std::string enclosed = zip_enclosed_path(path);
      // An empty result means the name escapes the target or has nothing left, so the entry is
      // skipped.
      if (enclosed.empty()) continue;
      rel = enclosed;
      // A directory is recognised by a trailing separator or by the entry type.
      if (path.ends_with('/') || path.ends_with('\\') || type == AE_IFDIR) {
        std::error_code ec;
        std::filesystem::create_directories(target / rel, ec);
        if (ec) return fail(ec.message());
        continue;
      }
      // Zip files are written as plain, non-executable files whatever their type.
      if (auto written = write_entry_data(a, target / rel, false); !written) return written;
      continue;
    }
    // Links are refused before the path check, so even a harmless-looking link path fails.
    if (archive_entry_hardlink(entry) != nullptr || type == AE_IFLNK) return fail("unsafe link entry in archive");
    if (type == AE_IFCHR || type == AE_IFBLK || type == AE_IFIFO || type == AE_IFSOCK)
      return fail(fmt::format("unsafe entry type in archive: {} ({})", path, type_name(type)));
    if (auto ok = runtime_check_archive_path(path); !ok) return ok;
    rel = path;
    if (type == AE_IFDIR) {
      std::error_code ec;
      std::filesystem::create_directories(target / rel, ec);
      if (ec) return fail(ec.message());
      continue;
    }
    // Any remaining type besides a regular file also aborts the unpack.
    if (type != AE_IFREG) return fail(fmt::format("unsafe entry type in archive: {}", path));
    // Any execute bit gives 0755, otherwise 0644; owner and set-id bits from the archive are never
    // used.
    const bool exec = (archive_entry_perm(entry) & 0111) != 0;
    if (auto written = write_entry_data(a, target / rel, exec); !written) return written;
  }
}

// Only a gzip filter and the tar format are enabled.
ArchivePtr open_tar_gz() {
  ArchivePtr a(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  return a;
}

}  // namespace

Result<void> runtime_check_archive_path(std::string_view path) {
  bool bad = path.empty() || path.front() == '/' || path.front() == '\\' || has_drive(path) ||
             path.find('\0') != std::string_view::npos;
  // Only a part that is exactly ".." fails: "a/../b" is refused, while "a/..b" passes.
  if (!bad)
    for (auto part : split_parts(path))
      if (part == "..") bad = true;
  if (bad) return fail(fmt::format("unsafe path in archive: {}", path));
  return {};
}

// Resolves "." and ".." within the name. For example, "C:\x\..\y/./z" becomes "y/z", and "../a" or
// "a/../../b" gives "" because the name climbs above its root.
std::string zip_enclosed_path(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return {};
  // After the drive is dropped, a leading separator only yields an empty part, which the loop
  // discards.
  if (has_drive(name)) name.remove_prefix(2);
  std::vector<std::string_view> kept;
  for (auto part : split_parts(name)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (kept.empty()) return {};
      kept.pop_back();
      continue;
    }
    kept.push_back(part);
  }
  // The kept parts are joined with '/' whatever separator the name used.
  std::string out;
  for (auto part : kept) {
    if (!out.empty()) out.push_back('/');
    out.append(part);
  }
  return out;
}

Result<void> unpack_tar_gz(const std::filesystem::path& archive_path, const std::filesystem::path& target) {
  ArchivePtr a = open_tar_gz();
  // 32768 is the block size libarchive reads the file in.
  if (archive_read_open_filename(a.get(), archive_path.c_str(), 32768) != ARCHIVE_OK)
    return fail(archive_error_string(a.get()) ? archive_error_string(a.get()) : "cannot open archive");
  return unpack_entries(a.get(), target, false);
}

Result<void> unpack_tar_gz_memory(std::string_view bytes, const std::filesystem::path& target) {
  ArchivePtr a = open_tar_gz();
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return fail(archive_error_string(a.get()) ? archive_error_string(a.get()) : "cannot open archive");
  return unpack_entries(a.get(), target, false);
}

Result<void> unpack_zip(const std::filesystem::path& archive_path, const std::filesystem::path& target) {
  ArchivePtr a(archive_read_new(), archive_read_free);
  archive_read_support_format_zip(a.get());
  if (archive_read_open_filename(a.get(), archive_path.c_str(), 32768) != ARCHIVE_OK)
    return fail(archive_error_string(a.get()) ? archive_error_string(a.get()) : "cannot open archive");
  return unpack_entries(a.get(), target, true);
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The EVP_Digest result is not checked; for SHA-256 length comes back as 32, which gives 64 hex
  // digits.
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // The high nibble of each byte is written first.
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

}  // namespace dk
