/*
 * Provides the log sinks and their set-up: stdout, one size-capped log file, and a page sink that
 * sends each line to the page as an event from a runtime task. Logging::install opens the file
 * first and registers sinks only if that works, keeping their ids so the destructor can remove
 * them. The file sink shares the LogFile through a shared_ptr held by its lambda. The page sink's
 * closures, its posted drain task and the PageLogSink all share one Target, so whichever ends last
 * keeps it alive.
 */
#include "shell/log_sinks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include "core/os_error.hpp"
#include "records/json_value.hpp"
#include "runtime/runtime.hpp"

namespace dk {
namespace {

// Opens the log file for appending, never through a symbolic link and never anything but a plain file (a FIFO
// would block the writer), and makes it readable by its owner only, also when it was there before with a wider
// mode. Fails with the reason.
Result<int> open_for_append(const std::filesystem::path& path, bool truncate) {
  struct stat st {};
  // lstat does not follow links, so a link at the name is seen as a link; a missing name skips
  // these checks and is created below.
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) return fail("it is a symbolic link");
    if (!S_ISREG(st.st_mode)) return fail("it is not a regular file");
  }
  // O_NONBLOCK keeps the open of a FIFO from waiting for a reader; O_NOFOLLOW turns a link that
  // appeared since the lstat into ELOOP, handled below.
  int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  if (truncate) flags |= O_TRUNC;
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) {
    const int error = errno;
    if (error == ELOOP) return fail("it is a symbolic link");
    return fail(os_error_text(error));
  }
  // The checks above can race with a change of the name; these on the open file cannot.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("it is not a regular file");
  }
  // The 07777 mask covers the set-id and sticky bits too, so an existing 0644 or 04600 file is
  // reset to 0600; an exact 0600 is left alone.
  if ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(fmt::format("could not make it private: {}", os_error_text(error)));
  }
  // If F_GETFL fails the descriptor simply stays non-blocking.
  const int status_flags = ::fcntl(fd, F_GETFL);
  if (status_flags >= 0) ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK);  // back to blocking writes
  return fd;
}

// Loops because write may take only part of the data; EINTR retries, and any other error drops the
// rest of the batch.
void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere to report a failing log file
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

Result<std::unique_ptr<LogFile>> LogFile::open(std::filesystem::path path, std::uint64_t limit) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(fmt::format("could not create the log folder {}: {}", path.parent_path().string(), ec.message()));
  struct stat st {};
  // Only a regular file at or over the limit is removed. With the default 5,000,000, a file of
  // exactly 5,000,000 bytes is unlinked and a new empty one is created.
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) >= limit) {
    ::unlink(path.c_str());
  }
  Result<int> fd = open_for_append(path, false);
  if (!fd) return fail(fmt::format("could not open the log file {}: {}", path.string(), fd.error()));
  // The starting size comes from the opened file; if fstat fails it counts as 0.
  if (::fstat(*fd, &st) != 0) st.st_size = 0;
  return std::unique_ptr<LogFile>(new LogFile(std::move(path), limit, *fd, static_cast<std::uint64_t>(st.st_size)));
}

LogFile::~LogFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Also used after a failed open: unlink and truncate give an empty file. size_ is reset even when
// the reopen fails, and then fd_ is -1, so the next write tries again.
bool LogFile::begin_afresh() {
  if (fd_ >= 0) ::close(fd_);
  ::unlink(path_.c_str());
  Result<int> fd = open_for_append(path_, true);
  fd_ = fd ? *fd : -1;
  size_ = 0;
  return fd_ >= 0;
}

void LogFile::write(std::string_view batch) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0 && !begin_afresh()) return;
  // With limit 100, size 90 and a 20-byte batch, 110 exceeds 100, so the file restarts and ends at
  // 20. An empty file never restarts, so an oversized batch goes in whole.
  if (size_ > 0 && size_ + batch.size() > limit_ && !begin_afresh()) return;
  write_all(fd_, batch);
  // Counts the whole batch even if write_all gave up early.
  size_ += batch.size();
}

std::uint64_t LogFile::size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

std::string log_event_payload(log::Level level, std::string_view line) {
  return json::Value::object({{"level", json::Value(static_cast<int>(level))}, {"message", json::Value(std::string(line))}})
      .dump();
}

PageLogSink::PageLogSink(AppHandle& app) : target_(std::make_shared<Target>()) { target_->app = &app; }

log::Sink PageLogSink::sink() {
  return [target = target_](log::Level level, const std::string& line) {
    // Pairs with the release store in detach(); a line logged after that is not queued.
    if (target->detached.load(std::memory_order_acquire)) return;
    std::string payload = log_event_payload(level, line);
    bool start = false;
    {
      std::lock_guard lock(target->queue_mutex);
      target->queue.push_back(std::move(payload));
      // Only the call that turns draining from false to true posts a task. Three quick lines give
      // one task that sends all three.
      start = !std::exchange(target->draining, true);
    }
    if (start) post([target] { drain(target); });
  };
}

// Sends the queued lines in order until the queue is empty. A line logged while sending (by the emit itself too)
// joins the queue and goes out in this same run, after the ones before it.
void PageLogSink::drain(const std::shared_ptr<Target>& target) {
  // The queue is taken whole under queue_mutex and sent outside it, so loggers never wait on emit.
  // Lines queued after a detach are taken and dropped until the queue is empty, and draining still
  // returns to false.
  for (;;) {
    std::deque<std::string> batch;
    {
      std::lock_guard lock(target->queue_mutex);
      if (target->queue.empty()) {
        target->draining = false;
        // Wakes flush() callers.
        target->drained.notify_all();
        return;
      }
      batch.swap(target->queue);
    }
    std::lock_guard lock(target->app_mutex);
    if (target->app == nullptr) continue;
    for (std::string& payload : batch) target->app->emit(kLogEvent, std::move(payload));
  }
}

void PageLogSink::flush() {
  std::unique_lock lock(target_->queue_mutex);
  // Returns at once when no sender task is posted or running.
  target_->drained.wait(lock, [this] { return !target_->draining; });
}

void PageLogSink::detach() {
  // Set before taking app_mutex; taking it waits out a batch that is being emitted.
  target_->detached.store(true, std::memory_order_release);
  std::lock_guard lock(target_->app_mutex);
  target_->app = nullptr;
}

// Sinks are added in the order stdout, file, page. A file that cannot be opened fails the install
// before any sink exists.
Result<std::unique_ptr<Logging>> Logging::install(AppHandle& app, const std::filesystem::path& log_folder,
                                                  const LoggingOptions& options) {
  auto file = LogFile::open(log_folder / kLogFileName, options.file_limit);
  if (!file) return fail(std::move(file).error());
  std::unique_ptr<Logging> logging(new Logging());
  logging->file_ = std::move(*file);
  if (options.console) {
    logging->ids_.push_back(log::add_sink([](log::Level, const std::string& line) {
      std::string batch = line + '\n';
      std::fwrite(batch.data(), 1, batch.size(), stdout);
      std::fflush(stdout);
    }));
  }
  logging->ids_.push_back(log::add_sink(
      [file = logging->file_](log::Level, const std::string& line) { file->write(line + '\n'); }));
  if (options.page) {
    logging->page_ = std::make_unique<PageLogSink>(app);
    logging->ids_.push_back(log::add_sink(logging->page_->sink()));
  }
  return logging;
}

// The page is detached before the sinks are removed, so no event leaves while the removal runs.
Logging::~Logging() {
  detach_page();
  for (log::SinkId id : ids_) log::remove_sink(id);
}

void Logging::detach_page() {
  if (page_) page_->detach();
}

void Logging::flush_page() {
  if (page_) page_->flush();
}

}  // namespace dk
