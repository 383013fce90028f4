#pragma once
// The book-history file of one recorded market: "VKH1", then back-to-back columns {t i64, mid f32, n u16, n × (price
// f32, size f32)}, little-endian, no index. Recorders prune (36 h) and append; the history command reads.
//
// Writers take a lock per path, so two writers of one file (names that reduce to one file, a restarted stream
// overlapping its old task) never interleave. An append first cuts back a torn last column (a writer killed
// mid-column), so later columns never misframe; a file whose magic is wrong is moved aside as "{name}.bad" and a
// fresh one started. A prune copies the kept columns to "{name}.tmp" and syncs it without the lock, then under it
// adds the columns appended meanwhile, syncs again and renames the copy over the file: a crash at any step leaves
// the whole old file or the whole new one, and neither a reader nor an append waits for more than that last step.
// Only regular files are read or written: a folder or a FIFO at a book file's path reads as no columns and is
// never written.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/market.hpp"

namespace dk {

inline constexpr std::string_view kBookFileMagic = "VKH1";
inline constexpr std::int64_t kBookRetentionMs = 129'600'000;
inline constexpr std::size_t kColumnHeadBytes = 14;

struct StoredBookColumn {
  std::vector<std::pair<float, float>> levels;
  std::int64_t t = 0;
  float mid = 0;
};

// "book-{name}.bin" with every character but ASCII letters, digits and '_' removed from the name.
std::string kraken_book_file_name(std::string_view market);
// The file in `folder`, created with its parents when missing; none when it cannot be created.
std::optional<std::filesystem::path> kraken_book_file_path(const std::filesystem::path& folder, std::string_view market);

// Every whole column of a file's bytes, in file order; nothing without the magic, a torn tail ignored.
std::vector<StoredBookColumn> kraken_decode_book_file(std::string_view bytes);
// The same, decoding only the columns `keep(t)` accepts (the others are skipped by their count).
template <class Keep>
std::vector<StoredBookColumn> kraken_decode_book_file_if(std::string_view bytes, Keep keep);
std::vector<StoredBookColumn> kraken_read_book_file(const std::filesystem::path& path);
// The length of the whole columns after the magic, from the start of the file (4 for the magic alone); none
// without the magic.
std::optional<std::size_t> kraken_book_whole_length(std::string_view bytes);

// One column's bytes: t, mid, n and the heat sides when present, else bids and asks; at most 65535 levels.
std::string kraken_encode_book_column(std::int64_t t, const BookFrame& frame);
std::string kraken_encode_stored_column(const StoredBookColumn& column);

// A reader's view of one book file: the magic and its whole columns, mapped read-only (empty when the file is
// missing, cannot be read or is not a regular file). The writers wait only while it opens the file (and, for a
// file none of them has written since the program started, walks its column heads); nothing they do later changes
// the bytes it shows (appends add after them, a prune renames its copy over the name).
class BookFileView {
 public:
  explicit BookFileView(const std::filesystem::path& path);
  ~BookFileView();
  BookFileView(const BookFileView&) = delete;
  BookFileView& operator=(const BookFileView&) = delete;
  std::string_view bytes() const { return {base_, whole_}; }

 private:
  const char* base_ = nullptr;
  std::size_t mapped_ = 0;
  std::size_t whole_ = 0;
};

// The steps of a prune that rewrites its file, in order. The first two run without the writers' lock, the third
// under it (just before the rename).
enum class PruneStep { copied, synced, caught_up, renamed };
// Told each step as it is reached; answering false stops the prune right there, as a crash would (tests hold a
// prune at a step or stop it; the program passes none).
using PruneObserver = std::function<bool(PruneStep)>;

// Drops the columns older than now_ms − 36 h; rewrites the file (temporary file and rename) only when one went,
// else removes a temporary file a crashed prune left. A prune of a file that another prune is working on returns
// at once (that one does the work).
void kraken_prune_book_file(const std::filesystem::path& path, std::int64_t now_ms,
                            const PruneObserver& observer = {});
// Appends the frame as a column at t = now_ms (the magic first for a new or empty file).
void kraken_append_book_column(const std::filesystem::path& path, const BookFrame& frame, std::int64_t now_ms);

// ---- implementation of the template

namespace detail {
template <class T>
T read_le(const char* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}
}  // namespace detail

template <class Keep>
std::vector<StoredBookColumn> kraken_decode_book_file_if(std::string_view bytes, Keep keep) {
  std::vector<StoredBookColumn> out;
  if (bytes.size() < 4 || bytes.substr(0, 4) != kBookFileMagic) return out;
  std::size_t pos = 4;
  while (bytes.size() - pos >= kColumnHeadBytes) {
    const char* head = bytes.data() + pos;
    const auto n = detail::read_le<std::uint16_t>(head + 12);
    const std::size_t length = kColumnHeadBytes + 8 * std::size_t{n};
    if (bytes.size() - pos < length) break;
    const auto t = detail::read_le<std::int64_t>(head);
    if (keep(t)) {
      StoredBookColumn& column = out.emplace_back();
      column.t = t;
      column.mid = detail::read_le<float>(head + 8);
      column.levels.resize(n);
      const char* level = head + kColumnHeadBytes;
      for (std::size_t i = 0; i < n; ++i, level += 8) {
        column.levels[i] = {detail::read_le<float>(level), detail::read_le<float>(level + 4)};
      }
    }
    pos += length;
  }
  return out;
}

}  // namespace dk
