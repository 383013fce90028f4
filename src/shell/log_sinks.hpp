#pragma once
// The three sinks of the logging facility: standard output, the single log file, and the page (event
// "log://log"). Installed together by the set-up step; removed together when the Logging object goes.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.hpp"
#include "core/result.hpp"
#include "framework/app_handle.hpp"

namespace dk {

constexpr std::uint64_t kLogFileLimit = 5'000'000;
constexpr std::string_view kLogFileName = "dravenkol.log";
constexpr std::string_view kLogEvent = "log://log";

// The one log file. Opened for appending (created when missing); begun afresh when it holds `limit` bytes or more
// when opened, and whenever it is not empty and the next batch would take it past `limit`. A batch is never
// split, so only a batch larger than the limit makes the file larger than the limit.
class LogFile {
 public:
  static Result<std::unique_ptr<LogFile>> open(std::filesystem::path path, std::uint64_t limit = kLogFileLimit);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  void write(std::string_view batch);
  std::uint64_t size() const;
  const std::filesystem::path& path() const { return path_; }

 private:
  LogFile(std::filesystem::path path, std::uint64_t limit, int fd, std::uint64_t size)
      : path_(std::move(path)), limit_(limit), fd_(fd), size_(size) {}
  bool begin_afresh();

  mutable std::mutex mutex_;
  std::filesystem::path path_;
  std::uint64_t limit_;
  int fd_;
  std::uint64_t size_;
};

// {"level":N,"message":LINE}, N being 5 Error, 4 Warn, 3 Info, 2 Debug, 1 Trace.
std::string log_event_payload(log::Level level, std::string_view line);

// Hands the lines to the page from a runtime task, so an event reaches the page after the logging call has moved
// on, and in the order the lines were logged: the sink only queues a line, and one runtime task at a time empties
// the queue. detach() stops it at once: queued lines are dropped and nothing more is sent.
class PageLogSink {
 public:
  explicit PageLogSink(AppHandle& app);
  log::Sink sink();
  void detach();
  // Waits until every line queued so far has been handed to the page (or dropped by detach()).
  void flush();

 private:
  struct Target {
    std::mutex queue_mutex;  // one short step: add a line, or take the queue
    std::deque<std::string> queue;
    bool draining = false;  // a sender task is posted or running; only it empties the queue
    std::condition_variable drained;  // draining went back to false
    std::mutex app_mutex;  // held while sending, so that no event leaves after detach() returns
    AppHandle* app;
    std::atomic<bool> detached{false};  // lines logged afterwards are not even queued
  };
  static void drain(const std::shared_ptr<Target>& target);
  std::shared_ptr<Target> target_;
};

struct LoggingOptions {
  bool console = true;                         // the stdout sink (the command-line driver keeps stdout for answers)
  std::uint64_t file_limit = kLogFileLimit;
  bool page = true;
};

// The installed sinks, in the order stdout, file, page. Removes them when destroyed.
class Logging {
 public:
  static Result<std::unique_ptr<Logging>> install(AppHandle& app, const std::filesystem::path& log_folder,
                                                  const LoggingOptions& options);
  ~Logging();
  Logging(const Logging&) = delete;
  Logging& operator=(const Logging&) = delete;

  // Stops the page sink (before the runtime stops at exit); the other sinks stay.
  void detach_page();
  // Waits until the lines logged so far have reached the page.
  void flush_page();
  const LogFile& file() const { return *file_; }

 private:
  Logging() = default;
  std::shared_ptr<LogFile> file_;
  std::unique_ptr<PageLogSink> page_;
  std::vector<log::SinkId> ids_;
};

}  // namespace dk
