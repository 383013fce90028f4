/*
 * Keeps a process-wide list of sinks under one mutex and sends each enabled message, formatted
 * once, to all of them. Capture is a sink that appends every line to a shared text for reading
 * back, and it is removed again when destroyed.
 */
#include "core/log.hpp"

#include <ctime>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace dk::log {
namespace {

struct Registry {
  std::mutex mutex;
  SinkId next = 1;
  std::vector<std::pair<SinkId, std::shared_ptr<Sink>>> sinks;
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: logging stays safe during static teardown
  return *r;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  // Reached only for a value outside the listed levels.
  return "INFO";
}

std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                        std::string_view message) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // UTC fields come in the order date, time, target, level, message, with numbers zero-padded so
  // month 3 is written 03.
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, target, level_name(level), message);
}

SinkId add_sink(Sink sink) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Ids are handed out from 1 upward and are not reused.
  SinkId id = r.next++;
  r.sinks.emplace_back(id, std::make_shared<Sink>(std::move(sink)));
  return id;
}

void remove_sink(SinkId id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  std::erase_if(r.sinks, [id](const auto& s) { return s.first == id; });
}

// A level passes when its numeric value is at least Info's; the enum's values decide which levels
// those are.
bool enabled(Level level) { return static_cast<int>(level) >= static_cast<int>(Level::Info); }

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  std::string line = format_line(std::chrono::system_clock::now(), level, target, message);
  // Sinks are copied out under the lock and called after it is released, so a sink may add or
  // remove sinks without deadlock, and a sink removed meanwhile stays alive through its shared_ptr
  // until this call ends.
  std::vector<std::shared_ptr<Sink>> sinks;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& s : r.sinks) sinks.push_back(s.second);
  }
  for (const auto& sink : sinks) (*sink)(level, line);
}

struct Capture::Impl {
  mutable std::mutex mutex;
  std::string text;
};

Capture::Capture() : impl_(std::make_shared<Impl>()) {
  // The sink holds its own share of impl_, so a write still running after the Capture is gone
  // appends to live memory.
  id_ = add_sink([impl = impl_](Level, const std::string& line) {
    std::lock_guard lock(impl->mutex);
    impl->text += line;
    impl->text += '\n';
  });
}

// After removal, no write that starts later reaches this sink.
Capture::~Capture() {
  remove_sink(id_);
}

std::string Capture::text() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->text;
}

}  // namespace dk::log
