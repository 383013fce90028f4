/*
 * Keeps a JSON archive of market events on disk. Loading yields an empty list when the read fails,
 * gives no content or does not parse. Merging appends fresh events, drops those older than the
 * archive window, sorts newest first and keeps one event per id. Saving writes the JSON to a
 * temporary file beside the target, syncs it, then renames it over the target.
 */
#include "events/archive.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>
#include <system_error>
#include <utility>

#include "core/file_read.hpp"
#include "core/text.hpp"
#include "records/orderings.hpp"

namespace dk {
namespace {

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Writes all bytes and flushes them to the disk before closing.
Result<void> write_synced(const std::filesystem::path& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(fmt::format("{}: {}", path.string(), errno_text(errno)));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A write interrupted by a signal is retried. A write of zero bytes is reported as EIO so the
    // loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is captured before close(), which may change it.
      const int error = n < 0 ? errno : EIO;
      ::close(fd);
      return fail(fmt::format("{}: {}", path.string(), errno_text(error)));
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(fmt::format("{}: {}", path.string(), errno_text(error)));
  }
  if (::close(fd) != 0) return fail(fmt::format("{}: {}", path.string(), errno_text(errno)));
  return {};
}

}  // namespace

std::vector<MarketEvent> events_archive_load(const std::filesystem::path& path) {
  Result<std::optional<std::string>> bytes = read_whole_file(path);
  if (!bytes || !*bytes) return {};
  Result<std::vector<MarketEvent>> events = json_read_event_archive(**bytes);
  if (!events) return {};
  return std::move(*events);
}

void dedup_event_archive(std::vector<MarketEvent>& events, std::set<std::string, std::less<>>& seen) {
  // insert() reports false for an id already in `seen`, so later duplicates are erased. `seen`
  // persists across calls, so callers can deduplicate over several batches.
  std::erase_if(events, [&](const MarketEvent& event) { return !seen.insert(event.id).second; });
}

std::vector<MarketEvent> events_archive_merge(std::vector<MarketEvent> archive, std::vector<MarketEvent> fresh,
                                              std::int64_t now) {
  archive.insert(archive.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
  const std::int64_t oldest = now - kArchiveWindowSeconds;
  // Events exactly at the window's edge are kept.
  std::erase_if(archive, [&](const MarketEvent& event) { return event.time < oldest; });
  sort_events_newest_first(archive);
  std::set<std::string, std::less<>> seen;
  // Deduplicating after the sort keeps whichever copy of an id sorts first.
  dedup_event_archive(archive, seen);
  return archive;
}

Result<void> events_archive_save(const std::filesystem::path& path, const std::vector<MarketEvent>& events) {
  std::error_code error;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return fail(fmt::format("{}: {}", path.parent_path().string(), error.message()));
  }
  const std::string bytes = json_write_event_archive(events);
  std::string name = path.filename().string();
  // An empty or non-UTF-8 file name falls back to events.json for the temporary name only; the
  // rename still targets `path`.
  if (name.empty() || !is_valid_utf8(name)) name = "events.json";
  const std::filesystem::path temporary = path.parent_path() / fmt::format("{}.tmp", name);
  if (auto written = write_synced(temporary, bytes); !written) return written;
  // The rename comes only after fsync, so `path` holds either the old file or the whole new one,
  // never a partial write.
  std::filesystem::rename(temporary, path, error);
  if (error) return fail(fmt::format("{}: {}", path.string(), error.message()));
  return {};
}

}  // namespace dk
