#include "kraken_book/book_history.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "core/log.hpp"
#include "kraken_book/book_file.hpp"
#include "records/orderings.hpp"

namespace dk {

namespace {

// A book file mapped read-only (its writers held off by the caller's lock); empty when missing or unreadable.
class MappedFile {
 public:
  explicit MappedFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
      void* at = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (at != MAP_FAILED) {
        base_ = static_cast<const char*>(at);
        size_ = static_cast<std::size_t>(info.st_size);
      }
    }
    ::close(fd);
  }
  ~MappedFile() {
    if (base_ != nullptr) ::munmap(const_cast<char*>(base_), size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  std::string_view bytes() const { return {base_, size_}; }

 private:
  const char* base_ = nullptr;
  std::size_t size_ = 0;
};

// Where one whole column of a file lies; only the heads are read until the answer keeps the column.
struct ColumnRef {
  std::int64_t t = 0;
  const char* head = nullptr;
  std::uint16_t n = 0;
};

std::vector<ColumnRef> index_columns(std::string_view bytes) {
  std::vector<ColumnRef> out;
  if (bytes.size() < 4 || bytes.substr(0, 4) != kBookFileMagic) return out;
  std::size_t pos = 4;
  while (bytes.size() - pos >= kColumnHeadBytes) {
    const char* head = bytes.data() + pos;
    const auto n = detail::read_le<std::uint16_t>(head + 12);
    const std::size_t length = kColumnHeadBytes + 8 * std::size_t{n};
    if (bytes.size() - pos < length) break;
    out.push_back({detail::read_le<std::int64_t>(head), head, n});
    pos += length;
  }
  return out;
}

BookColumn decode(const ColumnRef& ref, std::int64_t width) {
  BookColumn column;
  column.t = ref.t;
  column.mid = static_cast<double>(detail::read_le<float>(ref.head + 8));
  column.w = width;
  column.levels.resize(ref.n);
  const char* level = ref.head + kColumnHeadBytes;
  for (std::size_t i = 0; i < ref.n; ++i, level += 8) {
    column.levels[i] = {detail::read_le<float>(level), detail::read_le<float>(level + 4)};
  }
  return column;
}

}  // namespace

std::string kraken_perpetual_of_pair(std::string_view pair) {
  std::string_view base = pair.substr(0, pair.find('/'));
  if (base == "BTC") base = "XBT";
  return "PF_" + std::string(base) + "USD";
}

std::vector<BookColumn> kraken_load_book_history(const std::filesystem::path& folder, std::string_view product,
                                                 std::int64_t now_ms) {
  if (now_ms < 0) now_ms = 0;
  const std::filesystem::path own_path = folder / kraken_book_file_name(product);
  const bool pair = product.find('/') != std::string_view::npos;
  const std::filesystem::path perp_path = folder / kraken_book_file_name(pair ? kraken_perpetual_of_pair(product) : "");
  // Writers wait while the files are mapped (they may cut a torn tail in place); names that reduce to one file take
  // its lock once.
  std::optional<BookFileLock> own_lock(own_path);
  std::optional<BookFileLock> perp_lock;
  if (pair && perp_path != own_path) perp_lock.emplace(perp_path);
  MappedFile own_file(own_path);
  std::optional<MappedFile> perp_file;
  if (pair) perp_file.emplace(perp_path);

  std::vector<ColumnRef> refs = index_columns(own_file.bytes());
  if (pair) {
    const std::size_t own = refs.size();
    std::vector<ColumnRef> perp = index_columns(perp_file->bytes());
    refs.insert(refs.end(), perp.begin(), perp.end());
    sort_book_columns(refs);
    log::info("kraken", "book history {}: {} own + {} perp-merged cols", product, own, perp.size());
  }
  std::vector<BookColumn> out;
  std::optional<std::int64_t> last_minute;
  for (const ColumnRef& ref : refs) {
    if (ref.t < now_ms - kBookRetentionMs) continue;
    if (ref.t < now_ms - kThinningAgeMs) {
      const std::int64_t minute = ref.t / kMinuteMs;
      if (last_minute == minute) continue;
      last_minute = minute;
      out.push_back(decode(ref, kMinuteMs));
    } else {
      out.push_back(decode(ref, kRecentWidthMs));
    }
  }
  return out;
}

}  // namespace dk
