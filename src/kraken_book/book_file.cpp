#include "kraken_book/book_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_map>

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

// The writers' side of one file: its lock and, once known, the file as our last write left it (whole columns).
struct FileGuard {
  std::mutex mutex;
  std::optional<FileSeen> last_write;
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
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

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

std::optional<std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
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

}  // namespace

BookFileLock::BookFileLock(const std::filesystem::path& path) {
  std::shared_ptr<FileGuard> guard = guard_of(path);
  guard->mutex.lock();
  guard_ = std::move(guard);
}

BookFileLock::~BookFileLock() { static_cast<FileGuard*>(guard_.get())->mutex.unlock(); }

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
  const std::optional<std::string> bytes = read_whole(path);
  if (!bytes) return {};
  return kraken_decode_book_file(*bytes);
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

void kraken_prune_book_file(const std::filesystem::path& path, std::int64_t now_ms) {
  const std::shared_ptr<FileGuard> guard = guard_of(path);
  std::lock_guard lock(guard->mutex);
  const std::optional<std::string> bytes = read_whole(path);
  if (!bytes || bytes->empty()) return;
  const Head head = head_of(std::string_view(*bytes).substr(0, 4), bytes->size());
  if (head != Head::magic) {
    guard->last_write.reset();
    if (head == Head::bad_magic) move_aside(path);
    return;
  }
  const std::int64_t cutoff = (now_ms < 0 ? 0 : now_ms) - kBookRetentionMs;
  bool dropped = false;
  std::vector<StoredBookColumn> kept = kraken_decode_book_file_if(*bytes, [&](std::int64_t t) {
    if (t >= cutoff) return true;
    dropped = true;
    return false;
  });
  if (!dropped) return;
  std::string contents(kBookFileMagic);
  for (const StoredBookColumn& column : kept) contents += kraken_encode_stored_column(column);
  const std::filesystem::path temporary = with_suffix(path, ".tmp");
  {
    Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.ok()) return;
    if (!pwrite_all(fd.get(), contents, 0) || ::fsync(fd.get()) != 0) {
      std::error_code ec;
      std::filesystem::remove(temporary, ec);
      return;
    }
  }
  guard->last_write.reset();
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) std::filesystem::remove(temporary, ec);
}

void kraken_append_book_column(const std::filesystem::path& path, const BookFrame& frame, std::int64_t now_ms) {
  const std::string column = kraken_encode_book_column(now_ms < 0 ? 0 : now_ms, frame);
  const std::shared_ptr<FileGuard> guard = guard_of(path);
  std::lock_guard lock(guard->mutex);
  for (int attempt = 0; attempt < 2; ++attempt) {
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.ok()) return;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return;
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
      if (at < size && ::ftruncate(fd.get(), static_cast<off_t>(at)) != 0) {
        guard->last_write.reset();
        return;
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
