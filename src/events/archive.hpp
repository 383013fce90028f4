#pragma once
// The events archive: events.json holds every event a refresh kept in the last 24 hours, newest first, one per
// id. It is read whole at the start of a refresh and replaced whole (temporary file, fsync, rename) at its end.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "records/news.hpp"

namespace dk {

inline constexpr std::int64_t kArchiveWindowSeconds = 86'400;

// The file's events in file order; empty when it is missing, unreadable or any element is malformed.
std::vector<MarketEvent> events_archive_load(const std::filesystem::path& path);

// Removes every event whose id is in the set, adding the ids of those kept: the first of each id stays.
void dedup_event_archive(std::vector<MarketEvent>& events, std::set<std::string, std::less<>>& seen);

// Archive then new, older than the window out, newest first (stable), one event per id.
std::vector<MarketEvent> events_archive_merge(std::vector<MarketEvent> archive, std::vector<MarketEvent> fresh,
                                              std::int64_t now);

// Writes "{name}.tmp" beside the archive, flushes it to disk and renames it over the archive; on any failure the
// old archive stays whole. Callers serialize saves of one path.
Result<void> events_archive_save(const std::filesystem::path& path, const std::vector<MarketEvent>& events);

}  // namespace dk
