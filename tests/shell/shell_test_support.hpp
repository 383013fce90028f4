/*
 * FakeApp stands in for AppHandle without touching the desktop. folder() answers from the public
 * folders map, so a test can repoint a folder or erase it to force "unknown path". open_url and
 * reveal only append to opened, and emit stores each event under the mutex together with what
 * emit_probe reports, for tests that wait on events from other threads.
 */
#pragma once
// An application handle whose folders live in a scratch folder and whose opener records calls.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/app_handle.hpp"
#include "support/temp_dir.hpp"

namespace dk::testing {

using test::read_file;
using test::TempDir;
using test::write_file;

// One recorded open. select is true only for a reveal that asked to select the item, and open_url
// always records false.
struct Opened {
  std::string what;
  bool select;
  bool operator==(const Opened&) const = default;
};

class FakeApp : public AppHandle {
 public:
  // AppData and LocalData share one folder, and Log sits inside it. All three are under root/data,
  // which nothing creates until a command does. Pictures sits directly under the root.
  explicit FakeApp(std::filesystem::path root) : root_(std::move(root)) {
    folders[Folder::AppData] = root_ / "data" / "com.dravenkol.desktop";
    folders[Folder::LocalData] = root_ / "data" / "com.dravenkol.desktop";
    folders[Folder::Log] = root_ / "data" / "com.dravenkol.desktop" / "logs";
    folders[Folder::Pictures] = root_ / "Pictures";
  }

  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex);
    events.emplace_back(std::string(event), std::move(payload));
    // emit_probe runs on the emitting thread while the lock is held, and its answer is kept per
    // event. With no probe set, false is stored.
    on_emit_thread_is_pool.push_back(emit_probe ? emit_probe() : false);
  }
  Result<std::filesystem::path> folder(Folder which) override {
    auto it = folders.find(which);
    if (it == folders.end()) return fail("unknown path");
    return it->second;
  }
  Result<void> open_url(const std::string& url) override {
    opened.push_back({url, false});
    return {};
  }
  Result<void> reveal(const std::filesystem::path& path, bool select) override {
    opened.push_back({path.string(), select});
    return {};
  }

  std::size_t event_count() {
    std::lock_guard lock(mutex);
    return events.size();
  }
  // Waits (bounded) until `n` events have arrived.
  bool wait_events(std::size_t n) {
    // 2000 polls of 5 ms bound the wait at about ten seconds before it gives up with false.
    for (int i = 0; i < 2000; ++i) {
      if (event_count() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  std::map<Folder, std::filesystem::path> folders;
  std::vector<Opened> opened;
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
  std::vector<bool> on_emit_thread_is_pool;
  std::function<bool()> emit_probe;

 private:
  std::filesystem::path root_;
};

}  // namespace dk::testing
