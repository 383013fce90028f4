#pragma once
// The work that runs on the application's exit event: hooks that the owning subsystems register (the model
// server, the trade streams ...), run once, in the order of registration. A hook that finds nothing running does
// nothing; one that throws is logged and the others still run.
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace dk {

class ExitHooks {
 public:
  void add(std::string name, std::function<void()> hook);
  // Runs every hook once; later calls (and hooks added afterwards) do nothing.
  void run();
  bool ran() const;
  // The names of the hooks still to run, in their order.
  std::vector<std::string> names() const;

 private:
  mutable std::mutex mutex_;
  bool ran_ = false;
  std::vector<std::pair<std::string, std::function<void()>>> hooks_;
};

}  // namespace dk
