#pragma once
// A FIFO where a file is expected, and a watch that tells whether anything opened it to read: a reader left waiting
// for a writer would hang its thread, so the watch plays the writer (an open and a close, which gives the reader an
// empty file) and records that it had to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "support/temp_dir.hpp"

namespace dk::test {

inline void make_fifo(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
}

// What can stand where a file is expected without being one: a folder, holding someone's file that must be left as
// it was, and a FIFO. `make` clears the path and puts it there.
struct NotAFile {
  const char* what;
  void (*make)(const std::filesystem::path& path);
};
inline const NotAFile kNotAFile[] = {
    {"folder",
     [](const std::filesystem::path& path) {
       std::filesystem::remove_all(path);
       write_file(path / "keep.txt", "someone's file");
     }},
    {"fifo",
     [](const std::filesystem::path& path) {
       std::filesystem::remove_all(path);
       make_fifo(path);
     }},
};

class FifoWatch {
 public:
  explicit FifoWatch(std::filesystem::path path) : path_(std::move(path)), thread_([this] { watch(); }) {}
  ~FifoWatch() {
    stop_ = true;
    thread_.join();
  }
  FifoWatch(const FifoWatch&) = delete;
  FifoWatch& operator=(const FifoWatch&) = delete;

  // Something opened the FIFO to read and waited there for a writer.
  bool reader_waited() const { return reader_waited_; }

 private:
  void watch() {
    while (!stop_) {
      // Without a reader on the other side a non-blocking open for writing fails at once (ENXIO).
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) reader_waited_ = true;  // not a file put in its place
        ::close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::filesystem::path path_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> reader_waited_{false};
  std::thread thread_;
};

}  // namespace dk::test
