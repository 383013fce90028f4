// dravenkol-invoke NAME [ARGS_JSON] [--wait SECONDS]
// dravenkol-invoke --list
// dravenkol-invoke --script
// Starts the back end as the application does, without a window, calls one command and prints its answer as
// compact JSON on stdout (exit 0) or its error text on stderr (exit 1). With --wait it keeps listening for that
// many seconds after the call and prints every event as a JSON line {"event":NAME,"payload":VALUE}.
// --list prints the command table, one line per command ("name | sync | (app); key: type; ..."), sorted by name.
// With --script it runs a session on one back end: one JSON object a line from standard input, either
// {"cmd":NAME,"args":{...}} (args may be left out) or {"sleep":SECONDS}, in order, each command after the previous
// one has answered. Standard output gets a JSON line per answer {"cmd":NAME,"ok":VALUE}, per error
// {"cmd":NAME,"error":TEXT}, per unusable line {"line":N,"error":TEXT} and per event {"event":NAME,"payload":VALUE}
// as it comes (those emitted while a command runs follow its answer). Every line runs;
// the exit status is that of the first failure (1: a command failed, 2: a line was unusable), else 0.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/backend.hpp"
#include "records/json_value.hpp"
#include "records/json_writer.hpp"
#include "runtime/runtime.hpp"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: dravenkol-invoke NAME [ARGS_JSON] [--wait SECONDS]\n       dravenkol-invoke --list\n"
               "       dravenkol-invoke --script\n");
  return 2;
}

std::string event_line(std::string_view event, const std::string& payload) {
  std::string line = "{\"event\":";
  dk::json::write_string(line, event);
  line += ",\"payload\":";
  line += payload.empty() ? "null" : payload;
  line += "}\n";
  return line;
}

// Standard output shared by the answers and the events, one whole line at a time. While a command is in flight its
// events are held back and follow its answer, as in the one-command mode.
class LineOut {
 public:
  void put(const std::string& line) {
    std::lock_guard lock(mutex_);
    write(line);
  }
  void event(std::string line) {
    std::lock_guard lock(mutex_);
    if (holding_) {
      held_.push_back(std::move(line));
    } else {
      write(line);
    }
  }
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void answer(const std::string& line) {
    std::lock_guard lock(mutex_);
    write(line);
    for (const std::string& event : held_) write(event);
    held_.clear();
    holding_ = false;
  }

 private:
  static void write(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  }

  std::mutex mutex_;
  bool holding_ = false;
  std::vector<std::string> held_;
};

struct ScriptStep {
  enum class Kind { call, sleep, invalid } kind = Kind::invalid;
  std::string name;
  dk::json::Value args;
  double seconds = 0;
  std::string error;
};

ScriptStep parse_step(std::string_view text) {
  ScriptStep step;
  auto parsed = dk::json::Value::parse(text, dk::json::RepeatedKeys::keep_all);
  if (!parsed) {
    step.error = "the line is not JSON: " + parsed.error();
    return step;
  }
  if (!parsed->is_object()) {
    step.error = "the line must be a JSON object";
    return step;
  }
  const dk::json::Value* cmd = parsed->find("cmd");
  const dk::json::Value* sleep = parsed->find("sleep");
  if ((cmd != nullptr) == (sleep != nullptr)) {
    step.error = "the line needs either \"cmd\" or \"sleep\"";
    return step;
  }
  if (sleep != nullptr) {
    if (sleep->kind() != dk::json::Kind::Number || parsed->as_object().size() != 1) {
      step.error = "\"sleep\" takes a number of seconds and nothing else";
      return step;
    }
    const double seconds = sleep->as_number().as_f64();
    if (!(seconds >= 0 && seconds <= 24 * 3600)) {
      step.error = "\"sleep\" takes between 0 and 86400 seconds";
      return step;
    }
    step.kind = ScriptStep::Kind::sleep;
    step.seconds = seconds;
    return step;
  }
  if (cmd->kind() != dk::json::Kind::String || cmd->as_string().empty()) {
    step.error = "\"cmd\" must be a command name";
    return step;
  }
  for (const auto& [key, value] : parsed->as_object()) {
    if (key != "cmd" && key != "args") {
      step.error = "unknown key \"" + key + "\" beside \"cmd\"";
      return step;
    }
  }
  const dk::json::Value* args = parsed->find("args");
  if (args != nullptr && !args->is_object()) {
    step.error = "\"args\" must be a JSON object";
    return step;
  }
  step.kind = ScriptStep::Kind::call;
  step.name = cmd->as_string();
  step.args = args != nullptr ? *args : dk::json::Value::object({});
  return step;
}

// Calls one command and waits for its answer; true when it succeeded.
bool call_and_print(dk::Backend& backend, const ScriptStep& step, LineOut& out) {
  std::mutex mutex;
  std::condition_variable answered_cv;
  bool answered = false;
  bool ok = false;
  out.hold();
  backend.call(step.name, step.args, [&](bool success, const std::string& text) {
    std::string line = "{\"cmd\":";
    dk::json::write_string(line, step.name);
    if (success) {
      line += ",\"ok\":";
      line += text.empty() ? "null" : text;
    } else {
      line += ",\"error\":";
      dk::json::write_string(line, text);
    }
    line += "}\n";
    out.answer(line);
    std::lock_guard lock(mutex);
    ok = success;
    answered = true;
    answered_cv.notify_all();
  });
  std::unique_lock lock(mutex);
  answered_cv.wait(lock, [&] { return answered; });
  return ok;
}

int run_script(dk::Backend& backend, LineOut& out) {
  backend.flush_page_log();  // the set-up's own lines are not part of the session
  backend.subscribe([&out](std::string_view event, const std::string& payload) { out.event(event_line(event, payload)); });
  int status = 0;
  std::string text;
  for (int number = 1; std::getline(std::cin, text); ++number) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    const ScriptStep step = parse_step(text);
    switch (step.kind) {
      case ScriptStep::Kind::invalid: {
        std::string line = "{\"line\":" + std::to_string(number) + ",\"error\":";
        dk::json::write_string(line, step.error);
        line += "}\n";
        out.put(line);
        if (status == 0) status = 2;
        break;
      }
      case ScriptStep::Kind::sleep:
        std::this_thread::sleep_for(std::chrono::duration<double>(step.seconds));
        break;
      case ScriptStep::Kind::call:
        if (!call_and_print(backend, step, out) && status == 0) status = 1;
        break;
    }
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--list") {
    dk::Backend backend;
    for (const std::string& line : backend.router().table()) std::printf("%s\n", line.c_str());
    return 0;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--script") {
    LineOut out;  // outlives the back end, whose events it prints
    dk::Backend backend;
    if (auto ready = backend.setup({.console = false}); !ready) {
      std::fprintf(stderr, "Failed to setup app: %s\n", ready.error().c_str());
      return 1;
    }
    const int status = run_script(backend, out);
    backend.exit();
    dk::Runtime::shutdown();
    return status;
  }
  std::optional<std::string> name;
  std::string args_text = "{}";
  bool have_args = false;
  double wait_seconds = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--script") return usage();  // a session takes no other arguments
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
    backend.flush_page_log();  // the set-up's own lines are not this command's events
    backend.subscribe([&](std::string_view event, const std::string& payload) {
      std::string line = event_line(event, payload);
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
