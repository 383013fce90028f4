// dravenkol-invoke NAME [ARGS_JSON] [--wait SECONDS]
// Starts the back end as the application does, without a window, calls one command and prints its answer as
// compact JSON on stdout (exit 0) or its error text on stderr (exit 1). With --wait it keeps listening for that
// many seconds after the call and prints every event as a JSON line {"event":NAME,"payload":VALUE}.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/backend.hpp"
#include "records/json_value.hpp"
#include "records/json_writer.hpp"
#include "runtime/runtime.hpp"

namespace {

int usage() {
  std::fprintf(stderr, "usage: dravenkol-invoke NAME [ARGS_JSON] [--wait SECONDS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> name;
  std::string args_text = "{}";
  bool have_args = false;
  double wait_seconds = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--wait") {
      if (i + 1 >= argc) return usage();
      char* end = nullptr;
      wait_seconds = std::strtod(argv[++i], &end);
      if (end == argv[i] || *end != '\0' || wait_seconds < 0) return usage();
    } else if (!name) {
      name = a;
    } else if (!have_args) {
      args_text = a;
      have_args = true;
    } else {
      return usage();
    }
  }
  if (!name) return usage();
  // As the window's channel parses them: a key given twice in a record argument is refused as a duplicate field.
  auto args = dk::json::Value::parse(args_text, dk::json::RepeatedKeys::keep_all);
  if (!args) {
    std::fprintf(stderr, "the argument text is not JSON: %s\n", args.error().c_str());
    return 2;
  }
  if (!args->is_object()) {
    std::fprintf(stderr, "the argument text must be a JSON object\n");
    return 2;
  }

  std::mutex out_mutex;
  std::condition_variable answered_cv;
  bool answered = false;
  bool ok = false;
  std::vector<std::string> early_events;  // events that arrive before the answer is printed

  dk::Backend backend;
  // The same set-up step as the application's; standard output stays for the answer.
  if (auto ready = backend.setup({.console = false}); !ready) {
    std::fprintf(stderr, "Failed to setup app: %s\n", ready.error().c_str());
    return 1;
  }
  if (wait_seconds > 0) {
    backend.subscribe([&](std::string_view event, const std::string& payload) {
      std::string line = "{\"event\":";
      dk::json::write_string(line, event);
      line += ",\"payload\":";
      line += payload.empty() ? "null" : payload;
      line += "}\n";
      std::lock_guard lock(out_mutex);
      if (!answered) {
        early_events.push_back(std::move(line));
      } else {
        std::fputs(line.c_str(), stdout);
        std::fflush(stdout);
      }
    });
  }

  auto started = std::chrono::steady_clock::now();
  backend.call(*name, std::move(*args), [&](bool success, const std::string& text) {
    std::lock_guard lock(out_mutex);
    if (success) {
      std::fputs(text.c_str(), stdout);
      std::fputc('\n', stdout);
    } else {
      std::fputs(text.c_str(), stderr);
      std::fputc('\n', stderr);
    }
    for (const auto& line : early_events) std::fputs(line.c_str(), stdout);
    early_events.clear();
    std::fflush(stdout);
    std::fflush(stderr);
    ok = success;
    answered = true;
    answered_cv.notify_all();
  });
  {
    std::unique_lock lock(out_mutex);
    answered_cv.wait(lock, [&] { return answered; });
  }
  if (wait_seconds > 0) {
    std::this_thread::sleep_until(started + std::chrono::duration<double>(wait_seconds));
  }
  {
    std::lock_guard lock(out_mutex);
    std::fflush(stdout);
  }
  backend.exit();
  dk::Runtime::shutdown();
  return ok ? 0 : 1;
}
