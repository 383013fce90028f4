/*
 * Holds the out-of-line parts of the command router: the error texts, the repeated-key check on
 * argument objects, the exception barrier's answer, and the name table with its lookup and
 * dispatch. route and contains turn away names outside 9 to 25 characters before any map lookup,
 * mirroring the length rule that add enforces.
 */
#include "framework/router.hpp"

#include <algorithm>
#include <stdexcept>

#include "core/log.hpp"
#include "runtime/runtime.hpp"

namespace dk {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

namespace detail {

// Returns as soon as the second member with this key is seen; a payload that is not an object
// counts as having no repeats.
bool has_repeated_member(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return false;
  std::size_t seen = 0;
  for (const auto& [name, value] : object.as_object()) {
    if (name == key && ++seen > 1) return true;
  }
  return false;
}

}  // namespace detail

std::string internal_error_text(std::string_view command) {
  return fmt::format("internal error in command {}", command);
}

// This must run inside a catch handler, because `throw;` rethrows the exception in flight. The
// inner try only sorts std::exception from other types for the log, and the outer one keeps this
// function noexcept.
void answer_internal_error(Responder& responder, std::string_view command) noexcept {
  try {
    try {
      throw;
    } catch (const std::exception& e) {
      log::error("router", "command {} threw: {}", command, e.what());
    } catch (...) {
      log::error("router", "command {} threw a non-standard exception", command);
    }
    responder.reject(internal_error_text(command));
  } catch (...) {  // logging or answering failed too (out of memory): the call stays for the responder's drop
  }
}

void spawn_command_task(Task<void> task) { spawn(std::move(task)); }

std::string CommandEntry::describe() const {
  std::string arguments = takes_app ? "(app)" : "";
  for (const CommandArg& a : args) {
    if (!arguments.empty()) arguments += "; ";
    arguments += fmt::format("{}: {}", a.key, a.type);
  }
  return fmt::format("{} | {} | {}", name, async ? "async" : "sync", arguments.empty() ? "-" : arguments);
}

void CommandRouter::add(CommandEntry entry) {
  std::string name = entry.name;
  // The name is copied before the entry is moved into the map, so both error texts can still print
  // it.
  if (name.size() < 9 || name.size() > 25) throw std::logic_error("command name length out of range: " + name);
  if (!commands_.emplace(name, std::move(entry)).second) throw std::logic_error("command added twice: " + name);
}

std::vector<std::string> CommandRouter::table() const {
  std::vector<std::string> lines;
  lines.reserve(commands_.size());
  for (const auto& [name, entry] : commands_) lines.push_back(entry.describe());
  // Each line begins with the command name, so sorting the lines orders the table by name.
  std::sort(lines.begin(), lines.end());
  return lines;
}

bool CommandRouter::contains(std::string_view name) const {
  return name.size() >= 9 && name.size() <= 25 && commands_.find(std::string(name)) != commands_.end();
}

bool CommandRouter::route(Call& call) const {
  if (call.name.size() < 9 || call.name.size() > 25) return false;
  auto it = commands_.find(call.name);
  if (it == commands_.end()) return false;
  it->second.run(call);
  return true;
}

void invoke(const CommandRouter& router, Call call) {
  // route leaves an unknown name unanswered, so the rejection is made here with the specific text,
  // before the responder's drop would reject the call with a generic one.
  if (!router.route(call)) call.responder.reject(fmt::format("Command {} not found", call.name));
}

}  // namespace dk
