#pragma once
// The one logging facility: level Info, lines "[date][time][target][LEVEL] message" in UTC, handed to every sink
// (standard output, the log file and the page are sinks the application adds at set-up; tests add their own).
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace dk::log {

enum class Level : std::uint8_t { Trace = 1, Debug = 2, Info = 3, Warn = 4, Error = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE"
std::string_view level_name(Level level);

// "[2026-12-17][00:48:33][store][ERROR] message"
std::string format_line(std::chrono::system_clock::time_point when, Level level, std::string_view target,
                        std::string_view message);

// A sink receives each formatted line with its level; it is called on the logging thread.
using Sink = std::function<void(Level level, const std::string& line)>;
using SinkId = std::uint64_t;
SinkId add_sink(Sink sink);
void remove_sink(SinkId id);

// Records below Info are dropped.
bool enabled(Level level);
void write(Level level, std::string_view target, std::string_view message);

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  write(Level::Info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Debug)) write(Level::Debug, target, fmt::format(f, std::forward<A>(a)...));
}

// Collects every line written while it lives (tests use it to check what was, or was not, logged).
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::string text() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
  SinkId id_;
};

}  // namespace dk::log
