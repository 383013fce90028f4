#include "kraken_book/book_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "core/file_read.hpp"

namespace dk {

static_assert(std::endian::native == std::endian::little, "the book file is written in the machine's byte order");

namespace {

// What a file looked like after our last write: anything else (a rewrite by another process, a cut) is checked.
struct FileSeen {
  std::uint64_t size = 0;
  ino_t inode = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileSeen&) const = default;
};

FileSeen seen_of(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_size), info.st_ino,
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// The writers' side of one file: its lock and, once known, the file as our last write left it (whole columns),
// the count of the times a writer changed bytes already written (a cut, a move aside, a prune's rename), and the
// lock that lets one prune at a time work on the file without holding the writers' lock.
struct FileGuard {
  std::mutex mutex;
  std::optional<FileSeen> last_write;
  std::uint64_t rewrites = 0;
  std::mutex prune_mutex;
};

std::shared_ptr<FileGuard> guard_of(const std::filesystem::path& path) {
  static std::mutex registry_mutex;
  static std::unordered_map<std::string, std::shared_ptr<FileGuard>> registry;
  std::error_code ec;
  std::filesystem::path key = std::filesystem::absolute(path, ec);
  if (ec) key = path;
  std::lock_guard lock(registry_mutex);
  std::shared_ptr<FileGuard>& guard = registry[key.lexically_normal().string()];
  if (!guard) guard = std::make_shared<FileGuard>();
  return guard;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&&) = delete;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Opens the path only when it is a regular file, with `info` its status: a folder, a FIFO or a device gives no
// descriptor (opening never waits: a FIFO without a writer would hold a plain open).
Fd open_regular(const std::filesystem::path& path, int flags, struct stat& info, mode_t mode = 0) {
  Fd fd(::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
  if (!fd.ok() || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return Fd(-1);
  return fd;
}

bool pwrite_all(int fd, std::string_view data, std::uint64_t at) {
  while (!data.empty()) {
    const ssize_t wrote = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(at));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(wrote));
    at += static_cast<std::uint64_t>(wrote);
  }
  return true;
}

bool pread_all(int fd, char* into, std::size_t size, std::uint64_t at) {
  while (size > 0) {
    const ssize_t got = ::pread(fd, into, size, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    size -= static_cast<std::size_t>(got);
    at += static_cast<std::uint64_t>(got);
  }
  return true;
}

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path out = path;
  out += suffix;
  return out;
}

void move_aside(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::rename(path, with_suffix(path, ".bad"), ec);
  if (ec) std::filesystem::remove(path, ec);
}

enum class Head { empty, torn_magic, bad_magic, magic };

Head head_of(std::string_view first, std::uint64_t size) {
  if (size == 0) return Head::empty;
  if (size < 4) return kBookFileMagic.substr(0, first.size()) == first ? Head::torn_magic : Head::bad_magic;
  return first == kBookFileMagic ? Head::magic : Head::bad_magic;
}

// The end of the last whole column, walking the column heads.
std::uint64_t scan_whole_end(int fd, std::uint64_t size) {
  std::uint64_t pos = 4;
  char head[kColumnHeadBytes];
  while (size - pos >= kColumnHeadBytes) {
    if (!pread_all(fd, head, sizeof head, pos)) break;
    const auto n = detail::read_le<std::uint16_t>(head + 12);
    const std::uint64_t length = kColumnHeadBytes + 8 * std::uint64_t{n};
    if (size - pos < length) break;
    pos += length;
  }
  return pos;
}

template <class T>
void put_le(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof value);
  out.append(bytes, sizeof bytes);
}

void put_levels(std::string& out, const std::vector<BookLevel>& levels, std::size_t& room) {
  for (const BookLevel& level : levels) {
    if (room == 0) return;
    --room;
    put_le(out, static_cast<float>(level.price));
    put_le(out, static_cast<float>(level.size));
  }
}

constexpr std::size_t kChunkBytes = std::size_t{1} << 20;

// The whole columns of a file between two offsets, in order, read a chunk at a time through the descriptor.
class ColumnReader {
 public:
  struct Column {
    std::int64_t t = 0;
    std::string_view bytes;  // valid until the next call
  };

  ColumnReader(int fd, std::uint64_t from, std::uint64_t to) : fd_(fd), pos_(from), end_(to) {}

  // The next whole column; none at the end, at a column cut short, or when the file no longer reads.
  std::optional<Column> next() {
    if (pos_ > end_ || end_ - pos_ < kColumnHeadBytes || !hold(kColumnHeadBytes)) return std::nullopt;
    const char* head = buffer_.data() + (pos_ - buffer_at_);
    const auto n = detail::read_le<std::uint16_t>(head + 12);
    const std::size_t length = kColumnHeadBytes + 8 * std::size_t{n};
    if (end_ - pos_ < length || !hold(length)) return std::nullopt;
    head = buffer_.data() + (pos_ - buffer_at_);
    pos_ += length;
    return Column{detail::read_le<std::int64_t>(head), std::string_view(head, length)};
  }
  // Where the column after the last one returned begins.
  std::uint64_t position() const { return pos_; }

 private:
  // The buffer holds `length` bytes from pos_ on, after a read if needed.
  bool hold(std::size_t length) {
    if (pos_ >= buffer_at_ && pos_ + length <= buffer_at_ + held_) return true;
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(std::max(length, kChunkBytes), end_ - pos_));
    if (buffer_.size() < want) buffer_.resize(want);
    buffer_at_ = pos_;
    held_ = 0;
    if (!pread_all(fd_, buffer_.data(), want, pos_)) return false;
    held_ = want;
    return true;
  }

  int fd_;
  std::uint64_t pos_;
  std::uint64_t end_;
  std::string buffer_;
  std::uint64_t buffer_at_ = 0;
  std::size_t held_ = 0;
};

// Writes a new file front to back through a buffer; remembers a failure.
class FileWriter {
 public:
  explicit FileWriter(int fd) : fd_(fd) {}
  void put(std::string_view bytes) {
    pending_.append(bytes);
    if (pending_.size() >= kChunkBytes) flush();
  }
  bool flush() {
    if (ok_ && !pending_.empty()) {
      ok_ = pwrite_all(fd_, pending_, at_);
      at_ += pending_.size();
    }
    pending_.clear();
    return ok_;
  }

 private:
  int fd_;
  std::uint64_t at_ = 0;
  std::string pending_;
  bool ok_ = true;
};

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// Makes a rename in the folder durable; a folder that cannot be opened is left to the file system.
void sync_folder(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.ok()) ::fsync(fd.get());
}

}  // namespace

BookFileView::BookFileView(const std::filesystem::path& path) {
  const std::shared_ptr<FileGuard> guard = guard_of(path);
  std::lock_guard lock(guard->mutex);
  struct stat info {};
  const Fd fd = open_regular(path, O_RDONLY, info);
  if (!fd.ok() || info.st_size <= 0) return;
  const auto size = static_cast<std::size_t>(info.st_size);
  void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (at == MAP_FAILED) return;
  base_ = static_cast<const char*>(at);
  mapped_ = size;
  const std::string_view bytes(base_, mapped_);
  // As our last write left it: all whole columns. Otherwise (a file we have not written since we started) walk the
  // heads now, before an append may cut a torn tail under the mapping.
  if (guard->last_write && *guard->last_write == seen_of(info) && bytes.substr(0, 4) == kBookFileMagic) {
    whole_ = mapped_;
  } else {
    whole_ = kraken_book_whole_length(bytes).value_or(0);
  }
}

BookFileView::~BookFileView() {
  if (base_ != nullptr) ::munmap(const_cast<char*>(base_), mapped_);
}

std::string kraken_book_file_name(std::string_view market) {
  std::string name = "book-";
  for (const char c : market) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (keep) name.push_back(c);
  }
  return name + ".bin";
}

std::optional<std::filesystem::path> kraken_book_file_path(const std::filesystem::path& folder,
                                                           std::string_view market) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::nullopt;
  return folder / kraken_book_file_name(market);
}

std::vector<StoredBookColumn> kraken_decode_book_file(std::string_view bytes) {
  return kraken_decode_book_file_if(bytes, [](std::int64_t) { return true; });
}

std::vector<StoredBookColumn> kraken_read_book_file(const std::filesystem::path& path) {
  const Result<std::optional<std::string>> bytes = read_whole_file(path);
  if (!bytes || !*bytes) return {};
  return kraken_decode_book_file(**bytes);
}

std::optional<std::size_t> kraken_book_whole_length(std::string_view bytes) {
  if (bytes.size() < 4 || bytes.substr(0, 4) != kBookFileMagic) return std::nullopt;
  std::size_t pos = 4;
  while (bytes.size() - pos >= kColumnHeadBytes) {
    const auto n = detail::read_le<std::uint16_t>(bytes.data() + pos + 12);
    const std::size_t length = kColumnHeadBytes + 8 * std::size_t{n};
    if (bytes.size() - pos < length) break;
    pos += length;
  }
  return pos;
}

std::string kraken_encode_book_column(std::int64_t t, const BookFrame& frame) {
  const std::vector<BookLevel>& bids = frame.heat_bids ? *frame.heat_bids : frame.bids;
  const std::vector<BookLevel>& asks = frame.heat_asks ? *frame.heat_asks : frame.asks;
  std::size_t room = std::min<std::size_t>(bids.size() + asks.size(), 0xFFFF);
  std::string out;
  out.reserve(kColumnHeadBytes + 8 * room);
  put_le(out, t);
  put_le(out, static_cast<float>(frame.last));
  put_le(out, static_cast<std::uint16_t>(room));
  put_levels(out, bids, room);
  put_levels(out, asks, room);
  return out;
}

std::string kraken_encode_stored_column(const StoredBookColumn& column) {
  const std::size_t n = std::min<std::size_t>(column.levels.size(), 0xFFFF);
  std::string out;
  out.reserve(kColumnHeadBytes + 8 * n);
  put_le(out, column.t);
  put_le(out, column.mid);
  put_le(out, static_cast<std::uint16_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    put_le(out, column.levels[i].first);
    put_le(out, column.levels[i].second);
  }
  return out;
}

void kraken_prune_book_file(const std::filesystem::path& path, std::int64_t now_ms, const PruneObserver& observer) {
  const std::shared_ptr<FileGuard> guard = guard_of(path);
  const std::unique_lock prune_lock(guard->prune_mutex, std::try_to_lock);
  if (!prune_lock.owns_lock()) return;  // that prune does the work
  const auto go_on = [&observer](PruneStep step) { return !observer || observer(step); };
  const std::filesystem::path temporary = with_suffix(path, ".tmp");

  // Under the writers' lock only for a look at the file: its length and which rewrite of it this is.
  struct stat info {};
  std::optional<Fd> file;
  std::uint64_t rewrites = 0;
  {
    std::lock_guard lock(guard->mutex);
    Fd fd = open_regular(path, O_RDONLY, info);
    if (!fd.ok() || info.st_size == 0) return;
    char first[4] = {};
    const std::size_t want = static_cast<std::size_t>(std::min<off_t>(info.st_size, 4));
    if (!pread_all(fd.get(), first, want, 0)) return;
    switch (head_of(std::string_view(first, want), static_cast<std::uint64_t>(info.st_size))) {
      case Head::bad_magic:
        guard->last_write.reset();
        ++guard->rewrites;
        move_aside(path);
        return;
      case Head::empty:
      case Head::torn_magic:
        guard->last_write.reset();
        return;
      case Head::magic:
        break;
    }
    file.emplace(std::move(fd));
    rewrites = guard->rewrites;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::int64_t cutoff = (now_ms < 0 ? 0 : now_ms) - kBookRetentionMs;

  // The first expired column; without one the file is left as it is.
  ColumnReader reader(file->get(), 4, size);
  std::optional<std::uint64_t> first_gone;
  while (std::optional<ColumnReader::Column> column = reader.next()) {
    if (column->t < cutoff) {
      first_gone = reader.position() - column->bytes.size();
      break;
    }
  }
  if (!first_gone) {
    remove_quietly(temporary);  // a crashed prune's copy
    return;
  }

  // The copy, without the writers' lock: the magic, the columns before the first expired one, the later kept ones.
  remove_quietly(temporary);
  struct stat copy_info {};
  const Fd copy = open_regular(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, copy_info, 0644);
  if (!copy.ok()) return;
  FileWriter writer(copy.get());
  writer.put(kBookFileMagic);
  ColumnReader before(file->get(), 4, *first_gone);
  while (std::optional<ColumnReader::Column> column = before.next()) writer.put(column->bytes);
  while (std::optional<ColumnReader::Column> column = reader.next()) {
    if (column->t >= cutoff) writer.put(column->bytes);
  }
  const std::uint64_t copied_to = reader.position();
  if (!writer.flush()) return remove_quietly(temporary);
  if (!go_on(PruneStep::copied)) return;
  if (::fsync(copy.get()) != 0) return remove_quietly(temporary);
  if (!go_on(PruneStep::synced)) return;

  {
    std::lock_guard lock(guard->mutex);
    // Since the look, the writers may only have appended whole columns to the same file; anything else (a cut
    // tail, a file moved aside or replaced) leaves the prune to the next time.
    struct stat now_info {};
    if (::stat(path.c_str(), &now_info) != 0 || now_info.st_ino != info.st_ino || now_info.st_dev != info.st_dev ||
        guard->rewrites != rewrites) {
      return remove_quietly(temporary);
    }
    ColumnReader late(file->get(), copied_to, static_cast<std::uint64_t>(now_info.st_size));
    while (std::optional<ColumnReader::Column> column = late.next()) {
      if (column->t >= cutoff) writer.put(column->bytes);
    }
    struct stat written {};
    if (!writer.flush() || ::fsync(copy.get()) != 0 || ::fstat(copy.get(), &written) != 0) {
      return remove_quietly(temporary);
    }
    if (!go_on(PruneStep::caught_up)) return;
    if (::rename(temporary.c_str(), path.c_str()) != 0) return remove_quietly(temporary);
    ++guard->rewrites;
    guard->last_write = seen_of(written);  // a rename keeps the inode, length and modification time
  }
  sync_folder(path);
  go_on(PruneStep::renamed);
}

void kraken_append_book_column(const std::filesystem::path& path, const BookFrame& frame, std::int64_t now_ms) {
  const std::string column = kraken_encode_book_column(now_ms < 0 ? 0 : now_ms, frame);
  const std::shared_ptr<FileGuard> guard = guard_of(path);
  std::lock_guard lock(guard->mutex);
  for (int attempt = 0; attempt < 2; ++attempt) {
    struct stat info {};
    const Fd fd = open_regular(path, O_RDWR | O_CREAT, info, 0644);
    if (!fd.ok()) return;
    const auto size = static_cast<std::uint64_t>(info.st_size);
    std::uint64_t at = 0;
    if (guard->last_write && *guard->last_write == seen_of(info) && size >= 4) {
      at = size;
    } else {
      char first[4] = {};
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, 4));
      if (want > 0 && !pread_all(fd.get(), first, want, 0)) return;
      switch (head_of(std::string_view(first, want), size)) {
        case Head::bad_magic:
          guard->last_write.reset();
          ++guard->rewrites;
          move_aside(path);
          continue;  // a fresh file on the second round
        case Head::empty:
        case Head::torn_magic:
          at = 0;
          break;
        case Head::magic:
          at = scan_whole_end(fd.get(), size);
          break;
      }
      if (at < size) {
        ++guard->rewrites;
        if (::ftruncate(fd.get(), static_cast<off_t>(at)) != 0) {
          guard->last_write.reset();
          return;
        }
      }
    }
    std::string buffer;
    if (at == 0) buffer = kBookFileMagic;
    buffer += column;
    guard->last_write.reset();
    if (pwrite_all(fd.get(), buffer, at) && ::fstat(fd.get(), &info) == 0 &&
        static_cast<std::uint64_t>(info.st_size) == at + buffer.size()) {
      guard->last_write = seen_of(info);
    }
    return;
  }
}

}  // namespace dk
