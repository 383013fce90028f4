/*
 * Builds an archive into a string from a list of entries: a gzip-filtered restricted pax tar by
 * default, or a zip. Each entry gets a header, and only regular files get their bytes.
 */
#pragma once
// Test archives made in memory with libarchive: tar.gz or zip, with any entry type.
#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <vector>

namespace dk::test {

// Defaults to a regular file with permission 0644.
struct ArchiveEntry {
  std::string path;
  std::string content;
  unsigned type = AE_IFREG;
  unsigned perm = 0644;
  std::string link;  // symlink target or hard-link name
  bool hardlink = false;
};

inline std::string build_archive(const std::vector<ArchiveEntry>& entries, bool zip = false) {
  std::string out;
  // The in-memory writer writes into a fixed buffer, so it is sized up front: 4096 per entry, plus
  // 1 MiB, plus twice each entry's content.
  out.resize(entries.size() * 4096 + 1024 * 1024);
  for (const auto& e : entries) out.resize(out.size() + e.content.size() * 2);
  size_t used = 0;
  archive* a = archive_write_new();
  if (zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
  }
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.perm);
    if (e.hardlink) archive_entry_set_hardlink(entry, e.link.c_str());
    else if (!e.link.empty()) archive_entry_set_symlink(entry, e.link.c_str());
    // Hard links and non-regular entries record size zero, so no data follows their headers.
    archive_entry_set_size(entry, e.type == AE_IFREG && !e.hardlink ? static_cast<la_int64_t>(e.content.size()) : 0);
    archive_write_header(a, entry);
    if (e.type == AE_IFREG && !e.content.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  // Closing flushes the gzip filter before the final used count is read.
  archive_write_close(a);
  archive_write_free(a);
  // The result is trimmed to the bytes actually written.
  out.resize(used);
  return out;
}

}  // namespace dk::test
