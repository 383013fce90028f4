/*
 * Starts desktop helper programs with posix_spawnp and reaps each one on a detached thread. The
 * reaper bookkeeping lives in a shared Children block held by every reaper thread and callback, so
 * both can outlive the SystemOpener; wait_idle blocks on its counter. With select, reveal first
 * asks the file manager over D-Bus. If that program cannot start or exits unsuccessfully, it opens
 * the containing folder instead.
 */
#include "platform/opener.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "core/os_error.hpp"

extern char** environ;

namespace dk::platform {

std::string file_uri(const std::filesystem::path& path) {
  std::string out = "file://";
  // Works per byte of the native path, so each byte of a multi-byte character is encoded
  // separately; for example, a space becomes "%20".
  for (unsigned char c : path.string()) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

namespace {

Result<int> start(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child gets /dev/null on descriptors 0 to 2, so it neither reads our input nor writes into
  // our output.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  // Signal dispositions ignored in this process would survive exec, so these three are reset to
  // default, and the child's signal mask is emptied.
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // POSIX_SPAWN_SETSID puts the child in a new session, apart from our process group and terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp searches PATH for argv[0] and returns the error number itself rather than setting
  // errno.
  if (rc != 0) return fail(fmt::format("could not start {}: {}", argv[0], os_error_text(rc)));
  return static_cast<int>(pid);
}

}  // namespace

struct SystemOpener::Children {
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;

  // Waits for the child on a thread of its own, then runs `then` with its wait status.
  static void reap(const std::shared_ptr<Children>& self, int pid, std::function<void(int status)> then) {
    {
      std::lock_guard lock(self->mutex);
      // Counted before the thread starts, so wait_idle cannot see zero while this child is still
      // pending.
      ++self->running;
    }
    std::thread([self, pid, then = std::move(then)] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      // then runs before the decrement, so any fallback it reaps is counted before this child is
      // released, and wait_idle waits for that fallback too.
      if (then) then(status);
      std::lock_guard lock(self->mutex);
      if (--self->running == 0) self->idle.notify_all();
    }).detach();
  }
};

SystemOpener::SystemOpener(OpenerPrograms programs)
    : programs_(std::move(programs)), children_(std::make_shared<Children>()) {}

SystemOpener::~SystemOpener() = default;

Result<void> SystemOpener::open_url(const std::string& url) {
  auto pid = start({programs_.open, url});
  if (!pid) return fail(std::move(pid).error());
  Children::reap(children_, *pid, nullptr);
  return {};
}

Result<void> SystemOpener::reveal(const std::filesystem::path& path, bool select) {
  if (!select) {
    auto pid = start({programs_.open, path.string()});
    if (!pid) return fail(std::move(pid).error());
    Children::reap(children_, *pid, nullptr);
    return {};
  }
  const std::string folder = path.parent_path().string();
  auto pid = start({programs_.dbus_send, "--session", "--print-reply", "--dest=org.freedesktop.FileManager1",
                    "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1.ShowItems",
                    "array:string:" + file_uri(path), "string:"});
  if (!pid) {
    // No D-Bus tool at all: the folder is the next best thing.
    auto opened = start({programs_.open, folder});
    if (!opened) return fail(std::move(opened).error());
    Children::reap(children_, *opened, nullptr);
    return {};
  }
  // Captures copies of the shared block and the strings rather than this, so the fallback can run
  // after the opener is gone. A zero exit means the file manager took the call; any other exit, or
  // death by a signal, opens the folder.
  Children::reap(children_, *pid, [children = children_, open = programs_.open, folder](int status) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    if (auto opened = start({open, folder})) Children::reap(children, *opened, nullptr);
  });
  return {};
}

void SystemOpener::wait_idle() {
  std::unique_lock lock(children_->mutex);
  children_->idle.wait(lock, [this] { return children_->running == 0; });
}

}  // namespace dk::platform
