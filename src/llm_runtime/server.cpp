/*
 * Runs the llama server as a child process recorded in one mutex-guarded context slot.
 * run_bundled_model validates the id and holds an async start lock while runtime_start_model picks
 * the Vulkan or CPU build, stops the old server, chooses the quant and GPU layers, fetches the
 * model and spawns the server with its output going to a log file. It then polls /health until
 * success, process exit or the deadline. Stop and status read or clear the same slot, and failure
 * messages quote the log tail.
 */
#include "core/os_error.hpp"
#include "llm_runtime/server.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/file_read.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "llm_runtime/hwfit.hpp"
#include "llm_runtime/install.hpp"
#include "llm_runtime/model_fetch.hpp"
#include "llm_runtime/runtime_http.hpp"
#include "llm_runtime/runtime_options.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/blocking.hpp"
#include "runtime/timer.hpp"
#include "settings/config_state.hpp"

extern char** environ;

namespace dk {
namespace {

constexpr std::string_view kTarget = "app_lib::runtime";

// pid is also the process-group id, since the child calls setpgid(0, 0); reaped records that
// waitpid has collected the process, after which it is never signalled or waited on again.
struct RunningServer {
  pid_t pid = -1;
  bool reaped = false;
  std::string label;
  std::string backend;
  std::uint32_t gpu_layers = 0;
};

// mutex guards server for short blocking sections; starts is held across awaits.
struct ServerSlot {
  std::mutex mutex;
  std::optional<RunningServer> server;
  // Starts run one at a time, from the install to the end of the health wait.
  AsyncMutex starts;
};

// SIGTERM goes to the whole group. The leader is polled every 20 ms until grace runs out, then
// SIGKILL and a blocking wait follow. A waitpid error other than EINTR counts as the process
// already being gone.
void terminate_server(RunningServer& server, std::chrono::milliseconds grace) {
  if (server.pid <= 0 || server.reaped) return;
  ::kill(-server.pid, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (true) {
    int status = 0;
    const pid_t r = ::waitpid(server.pid, &status, WNOHANG);
    if (r == server.pid || (r < 0 && errno != EINTR)) {
      server.reaped = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds{20});
  }
  if (!server.reaped) {
    ::kill(-server.pid, SIGKILL);
    int status = 0;
    while (::waitpid(server.pid, &status, 0) < 0 && errno == EINTR) {
    }
    server.reaped = true;
  }
  // Whatever else the server left in its group goes too.
  ::kill(-server.pid, SIGKILL);
}

// True while the process runs (a failed question counts as running).
bool server_alive(RunningServer& server) {
  // Only a waitpid that returns this pid marks the process dead; a return of 0 or an error leaves
  // it alive.
  if (server.reaped) return false;
  int status = 0;
  const pid_t r = ::waitpid(server.pid, &status, WNOHANG);
  if (r == server.pid) {
    server.reaped = true;
    return false;
  }
  return true;
}

// A close-on-exec pipe reports exec failure. A successful exec closes the write end, so the parent
// reads 0 bytes and returns the pid. A failed exec writes its errno, which the parent turns into
// the error after reaping the child.
Result<pid_t> spawn_server(const std::filesystem::path& exe, const std::vector<std::string>& args, int log_fd) {
  std::vector<std::string> argv_text{exe.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argv_text.size() + 1);
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Its shared libraries lie beside it.
  std::vector<std::string> env_text;
  // The executable's folder comes first and any inherited value follows: exe /opt/x/llama-server
  // with LD_LIBRARY_PATH=/lib gives /opt/x:/lib.
  std::string lib_path = "LD_LIBRARY_PATH=" + exe.parent_path().string();
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("LD_LIBRARY_PATH=")) lib_path += ":" + std::string(entry.substr(16));
    else env_text.emplace_back(entry);
  }
  env_text.push_back(lib_path);
  std::vector<char*> envp;
  envp.reserve(env_text.size() + 1);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t parent = ::getpid();
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return fail(os_error_text(errno));
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(null_fd);
    return fail(os_error_text(errno));
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    ::close(null_fd);
    ::close(err_pipe[0]);
    ::close(err_pipe[1]);
    return fail(os_error_text(e));
  }
  // Its own process group lets the whole server be signalled at once, and the parent-pid check
  // catches a parent that died before the death signal was set.
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(null_fd, 0);
    ::dup2(log_fd >= 0 ? log_fd : null_fd, 1);
    ::dup2(log_fd >= 0 ? log_fd : null_fd, 2);
    // The report end is duplicated to fd 3 or above with close-on-exec, so the closing loop spares
    // it; every other descriptor from 3 up is closed, and the server inherits only 0, 1 and 2.
    const int report = ::fcntl(err_pipe[1], F_DUPFD_CLOEXEC, 3);
    for (int fd = 3; fd < 1024; ++fd)
      if (fd != report) ::close(fd);
    ::syscall(SYS_close_range, 1024u, ~0u, 0u);
    ::execve(argv[0], argv.data(), envp.data());
    const int e = errno;
    [[maybe_unused]] auto w = ::write(report, &e, sizeof e);
    ::_exit(127);
  }
  ::close(null_fd);
  ::close(err_pipe[1]);
  int child_errno = 0;
  ssize_t n;
  while ((n = ::read(err_pipe[0], &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
  }
  ::close(err_pipe[0]);
  if (n == static_cast<ssize_t>(sizeof child_errno)) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return fail(os_error_text(child_errno));
  }
  return pid;
}

std::string start_failure(Context& ctx) {
  auto tail = runtime_log_tail(ctx, 12);
  return fmt::format("the model did not start.\n\n{}", tail ? *tail : "the engine logged nothing");
}

}  // namespace

// Accepts exactly "owner/name", where each part uses only ASCII letters, digits, '.', '-' or '_'
// and is neither "." nor "..", plus a nonempty quant of letters, digits and '_'. For example,
// "org/m-7B" with "Q4_K_M" passes, but "Q4-K" fails.
bool runtime_valid_model(std::string_view id, std::string_view quant) {
  auto part_ok = [](std::string_view part) {
    // "." and ".." would move the hub address and the cache folder off the repository.
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part)
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
            c == '_'))
        return false;
    return true;
  };
  const std::size_t slash = id.find('/');
  if (slash == std::string_view::npos || id.find('/', slash + 1) != std::string_view::npos) return false;
  if (!part_ok(id.substr(0, slash)) || !part_ok(id.substr(slash + 1))) return false;
  if (quant.empty()) return false;
  for (char c : quant)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

std::uint32_t runtime_gpu_layers(Context& ctx, bool gpu_build, std::optional<std::uint64_t> bytes) {
  if (!gpu_build || !bytes) return 0;
  const HardwareInfo hw = hwfit_detect(ctx);
  if (!hw.vram_gb) return 0;
  const double model_gb = static_cast<double>(*bytes) / 1e9;
  // 999 GPU layers are requested only with 1.5 GB of VRAM to spare: a 4.2 GB model needs at least
  // 5.7 GB.
  if (*hw.vram_gb >= model_gb + 1.5) return 999;
  log::info(kTarget, "runtime: model is {:.1f}GB and the GPU has {:.1f}GB; keeping layers on the CPU", model_gb,
            *hw.vram_gb);
  return 0;
}

std::vector<std::string> runtime_server_args(bool local_file, const std::string& model, std::uint16_t port,
                                             std::uint32_t gpu_layers) {
  return {local_file ? "-m" : "-hf", model,          "--host",       "127.0.0.1", "--port",
          std::to_string(port),     "--n-gpu-layers", std::to_string(gpu_layers)};
}

// Splits on '\n' and drops one trailing '\r' per line; a final newline adds no empty line. E.g.
// "a\r\nb\nc\n" with n 2 gives "b\nc", while n 0 or an empty text gives none.
std::optional<std::string> log_tail_of(std::string_view raw, std::size_t n) {
  if (n == 0) return std::nullopt;
  const std::string text = to_utf8_lossy(raw);
  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  if (lines.empty()) return std::nullopt;
  const std::size_t from = lines.size() > n ? lines.size() - n : 0;
  std::string out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (i > from) out.push_back('\n');
    out.append(lines[i]);
  }
  return out;
}

Result<std::filesystem::path> runtime_log_path(Context& ctx) {
  auto app = runtime_app_dir(ctx);
  if (!app) return app;
  std::error_code ec;
  // A failure is ignored here; opening the log then reports it.
  std::filesystem::create_directories(*app, ec);
  return *app / "llama-server.log";
}

std::optional<std::string> runtime_log_tail(Context& ctx, std::size_t n) {
  auto path = runtime_log_path(ctx);
  if (!path) return std::nullopt;
  auto text = read_whole_file(*path);
  if (!text || !*text) return std::nullopt;
  return log_tail_of(**text, n);
}

void runtime_stop(Context& ctx) {
  auto& slot = ctx.slot<ServerSlot>();
  const auto grace = llm_runtime_options(ctx).stop_grace;
  {
    // terminate_server can block for the grace period plus a final wait while this lock is held,
    // so status readers wait for it.
    std::lock_guard lock(slot.mutex);
    if (slot.server) {
      terminate_server(*slot.server, grace);
      slot.server.reset();
    }
  }
  runtime_set_download_total(ctx, std::nullopt);
  runtime_set_download_watch_dir(ctx, std::nullopt);
}

Task<Result<std::string>> runtime_start_model(Context& ctx, std::string id, std::string quant) {
  Context* c = &ctx;
  const LlmRuntimeOptions options = llm_runtime_options(ctx);
  // Hardware probing blocks, so it runs off the async thread; any detected VRAM makes it try the
  // Vulkan build first.
  const bool gpu = (co_await run_blocking([c] { return hwfit_detect(*c); })).vram_gb.has_value();
  std::string backend = gpu ? "vulkan" : "cpu";
  auto exe = co_await runtime_ensure_server(ctx, backend);
  if (!exe && backend == "vulkan") {
    log::warn(kTarget, "runtime: Vulkan build unavailable ({}); falling back to CPU", exe.error());
    backend = "cpu";
    exe = co_await runtime_ensure_server(ctx, backend);
  }
  // Only a failure of the CPU build ends the start.
  if (!exe) co_return fail(std::move(exe.error()));
  co_await run_blocking([c] { runtime_stop(*c); });
  const QuantChoice choice = co_await runtime_choose_quant(ctx, id, quant);
  // The label is "id" or "id:quant", and it becomes the -hf argument when no single file is
  // available.
  const std::string label = choice.quant.empty() ? id : fmt::format("{}:{}", id, choice.quant);
  const std::uint32_t layers =
      co_await run_blocking([c, &backend, &choice] { return runtime_gpu_layers(*c, backend == "vulkan", choice.size); });
  auto file = co_await runtime_fetch_model_file(ctx, id, choice.quant);
  if (!file) co_return fail(std::move(file.error()));
  // A success with no path lets the server fetch the repository itself through -hf.
  if (!*file) log::warn(kTarget, "runtime: no single-file quant for {}; falling back to -hf", id);
  const auto args = runtime_server_args(file->has_value(), *file ? (*file)->string() : label, options.port, layers);

  const std::filesystem::path exe_path = *exe;
  auto started = co_await run_blocking([c, &exe_path, &args]() -> Result<pid_t> {
    int log_fd = -1;
    auto log_path = runtime_log_path(*c);
    // The log is truncated at each start; without it, output goes to /dev/null. The parent closes
    // its copy once the child holds its own.
    if (log_path) log_fd = ::open(log_path->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (log_fd < 0)
      log::warn(kTarget, "runtime: no server log ({}); output will be discarded",
                log_path ? os_error_text(errno) : log_path.error());
    auto pid = spawn_server(exe_path, args, log_fd);
    if (log_fd >= 0) ::close(log_fd);
    return pid;
  });
  if (!started) co_return fail(std::move(started.error()));
  log::info(kTarget, "runtime: serving {} on the {} build with {} GPU layers", label, backend, layers);
  {
    auto& slot = ctx.slot<ServerSlot>();
    std::optional<RunningServer> replaced;
    {
      std::lock_guard lock(slot.mutex);
      // The swap happens under the mutex, but any record it displaces is terminated outside the
      // mutex, so the blocking wait does not hold the lock.
      replaced = std::exchange(slot.server, RunningServer{*started, false, label, backend, layers});
    }
    // A record that was still there is ended, never left running unowned.
    if (replaced) co_await run_blocking([&replaced, grace = options.stop_grace] { terminate_server(*replaced, grace); });
  }
  // Progress is measured in id's hub cache folder against the size the quant choice reported.
  runtime_set_download_watch_dir(ctx, runtime_hf_cache_lookup(ctx, id));
  runtime_set_download_total(ctx, choice.size);
  co_return fmt::format("http://localhost:{}/v1/chat/completions", options.port);
}

Task<Result<std::string>> run_bundled_model(Context& ctx, std::string model, std::string quant) {
  if (!runtime_valid_model(model, quant)) co_return fail("invalid model id");
  auto& slot = ctx.slot<ServerSlot>();
  // The lock is held through the start and the health wait, so concurrent starts run one after
  // another.
  auto start_guard = co_await slot.starts.lock();
  auto address = co_await runtime_start_model(ctx, model, quant);
  if (!address) co_return fail(std::move(address.error()));
  const LlmRuntimeOptions options = llm_runtime_options(ctx);
  const auto deadline = std::chrono::steady_clock::now() + options.health_deadline;
  const std::string health = fmt::format("http://localhost:{}/health", options.port);
  // Each round checks under the mutex that a server is recorded and alive, then probes /health. A
  // stop during the wait gives "no model is running", and an exit or an expired deadline gives the
  // log tail.
  while (true) {
    bool present = false;
    bool alive = false;
    {
      std::lock_guard lock(slot.mutex);
      present = slot.server.has_value();
      alive = present && server_alive(*slot.server);
    }
    if (!present) co_return fail("no model is running");
    if (!alive) co_return fail(start_failure(ctx));
    HttpRequest probe = HttpRequest::get(health);
    probe.timeout = options.health_probe_timeout;
    auto reply = co_await runtime_send(ctx, std::move(probe));
    if (reply && reply->is_success()) break;
    if (std::chrono::steady_clock::now() >= deadline) co_return fail(start_failure(ctx));
    co_await sleep_for(options.health_interval);
  }
  // Only a healthy server is saved as the configured model.
  config_set_llm(ctx, "", model);
  co_return std::move(*address);
}

RuntimeStatus runtime_status(Context& ctx) {
  RuntimeStatus status;
  status.installed = runtime_installed(ctx);
  auto& slot = ctx.slot<ServerSlot>();
  {
    std::lock_guard lock(slot.mutex);
    if (slot.server) {
      status.running_model = slot.server->label;
      status.backend = slot.server->backend;
      // True when any layer is offloaded.
      status.gpu = slot.server->gpu_layers != 0;
    }
  }
  status.download_pct = runtime_download_progress(ctx);
  return status;
}

std::optional<std::string> runtime_log(Context& ctx) { return runtime_log_tail(ctx, 40); }

}  // namespace dk
