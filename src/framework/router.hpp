#pragma once
// The command router: a table built from the commands' declarations, beside their handlers in the owning code.
//
//   table.add(command("series_prune", series_prune, arg<std::int64_t>("beforeMs")));
//   table.add(async_command("load_history", load_history, arg<std::string>("symbol"),
//                           arg<std::optional<std::uint32_t>>("days")));
//   table.add(command("log_event", log_event, app_handle(), arg<std::string>("message")));
//
// A sync handler returns Result<T> (or T); an async one returns Task<Result<T>>. T is written by the record
// engine; Result<void> answers null. Argument reading is derived from the declared types, and so is the entry's
// description (name, sync or async, application handle, argument keys and types) that the table tests pin and
// `dravenkol-invoke --list` prints. Every handler runs behind an exception barrier.
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "records/codec.hpp"
#include "records/json_text.hpp"
#include "runtime/task.hpp"
#include "framework/call.hpp"

namespace dk {

template <class T>
struct Arg {
  using Type = T;
  std::string_view key;
};

template <class T>
constexpr Arg<T> arg(std::string_view key) {
  return Arg<T>{key};
}

// Marks the place of the application handle in a handler's parameters; never read from the argument object.
struct AppArg {
  using Type = AppHandle*;
};
constexpr AppArg app_handle() { return {}; }

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

// The one answer of a command whose handler threw: "internal error in command {command}". The exception's own text
// goes to the log only (target "router", level Error).
std::string internal_error_text(std::string_view command);
// Logs the exception in flight and rejects the call with internal_error_text; called from a catch block.
void answer_internal_error(Responder& responder, std::string_view command) noexcept;

namespace detail {

// The argument object holds `key` more than once (the command channel keeps every member of a repeated key).
bool has_repeated_member(const json::Value& object, std::string_view key);

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// The words of argument types in the command table: "string", "boolean", "number", "64-bit integer",
// "32-bit integer", "32-bit unsigned", "byte", "list of X", "record X", "any JSON value", "optional X".
template <class T>
std::string type_text() {
  if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_same_v<T, double>) {
    return "number";
  } else if constexpr (std::is_same_v<T, float>) {
    return "32-bit float";
  } else if constexpr (std::is_integral_v<T>) {
    if constexpr (std::is_same_v<T, std::uint8_t>) return "byte";
    return fmt::format("{}-bit {}", sizeof(T) * 8, std::is_signed_v<T> ? "integer" : "unsigned");
  } else if constexpr (std::is_same_v<T, json::Value>) {
    return "any JSON value";
  } else if constexpr (json::is_optional<T>::value) {
    return "optional " + type_text<typename T::value_type>();
  } else if constexpr (IsVector<T>::value) {
    return "list of " + type_text<typename T::value_type>();
  } else {
    return fmt::format("record {}", json::record_desc<T>.name);
  }
}

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {
  using Value = T;
};

// Reads one declared argument out of the call; false with `error` set when it does not read.
template <class T>
bool read_arg(const Call& call, std::string_view command, const Arg<T>& a, T& out, std::string& error) {
  if (std::holds_alternative<Bytes>(call.payload)) {
    error = invalid_args_text(
        a.key, command,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, a.key));
    return false;
  }
  const json::Value& payload = std::get<json::Value>(call.payload);
  if (has_repeated_member(payload, a.key)) {
    error = invalid_args_text(a.key, command, fmt::format("duplicate field `{}`", a.key));
    return false;
  }
  const json::Value* v = payload.find(a.key);
  if constexpr (json::is_optional<T>::value) {
    if (v == nullptr || v->is_null()) {
      out.reset();
      return true;
    }
  } else if (v == nullptr) {
    error = invalid_args_text(a.key, command, fmt::format("command {} missing required key {}", command, a.key));
    return false;
  }
  json::ValueReader reader(*v);
  if (!json::Codec<T>::read(reader, out)) {
    error = invalid_args_text(a.key, command, reader.error());
    return false;
  }
  return true;
}

inline bool read_arg(const Call& call, std::string_view, const AppArg&, AppHandle*& out, std::string&) {
  out = call.app;
  return true;
}

template <class... A>
bool read_args(const Call& call, std::string_view command, const std::tuple<A...>& decls,
               std::tuple<typename A::Type...>& values, std::string& error) {
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (read_arg(call, command, std::get<I>(decls), std::get<I>(values), error) && ...);
  }(std::index_sequence_for<A...>{});
}

// Answers the call from a handler's outcome.
template <class R>
void answer(Responder& responder, R&& outcome) {
  using Out = std::remove_cvref_t<R>;
  if constexpr (IsResult<Out>::value) {
    if (!outcome) {
      responder.reject(std::forward<R>(outcome).error());
      return;
    }
    if constexpr (std::is_void_v<typename IsResult<Out>::Value>) {
      responder.resolve("null");
    } else if constexpr (std::is_same_v<typename IsResult<Out>::Value, json::JsonText> &&
                         !std::is_lvalue_reference_v<R>) {
      responder.resolve(std::move(outcome->text));  // written already (a long answer): handed on without a copy
    } else {
      responder.resolve(json::to_json(*outcome));
    }
  } else {
    responder.resolve(json::to_json(outcome));
  }
}

template <class A>
decltype(auto) pass(A& v) {
  if constexpr (std::is_same_v<A, AppHandle*>) {
    return *v;
  } else {
    return std::move(v);
  }
}

}  // namespace detail

struct CommandArg {
  std::string key;
  std::string type;  // as detail::type_text writes it
  bool operator==(const CommandArg&) const = default;
};

struct CommandEntry {
  std::string name;
  bool async = false;
  bool takes_app = false;
  std::vector<CommandArg> args;  // in reading order
  // Takes the call over and answers it exactly once (sync: before returning; async: from a runtime task).
  std::function<void(Call&)> run;

  // One line of the command table: "journal_set | sync | tradeKey: string; note: string; ..." with "(app)" first
  // in the arguments when the handler takes the application handle, and "-" when it reads nothing.
  std::string describe() const;
};

namespace detail {

template <class... A>
void describe_args([[maybe_unused]] CommandEntry& e, const A&... decls) {
  [[maybe_unused]] auto one = [&e](const auto& decl) {
    using D = std::remove_cvref_t<decltype(decl)>;
    if constexpr (std::is_same_v<D, AppArg>) {
      e.takes_app = true;
    } else {
      e.args.push_back({std::string(decl.key), type_text<typename D::Type>()});
    }
  };
  (one(decls), ...);
}

}  // namespace detail

template <class F, class... A>
CommandEntry command(std::string name, F handler, A... decls) {
  CommandEntry e;
  e.name = std::move(name);
  e.async = false;
  detail::describe_args(e, decls...);
  e.run = [command_name = e.name, handler = std::move(handler), decls = std::make_tuple(decls...)](Call& call) {
    // The barrier: a throwing handler (a programmer fault) answers its call and never unwinds into the caller,
    // which may be GLib's C code in the window.
    try {
      std::tuple<typename A::Type...> values;
      std::string error;
      if (!detail::read_args(call, command_name, decls, values, error)) {
        call.responder.reject(std::move(error));
        return;
      }
      detail::answer(call.responder,
                     std::apply([&](auto&... v) { return handler(detail::pass(v)...); }, values));
    } catch (...) {
      answer_internal_error(call.responder, command_name);
    }
  };
  return e;
}

// Spawns the task that reads the arguments, awaits the handler and answers; defined with the runtime.
void spawn_command_task(Task<void> task);

template <class F, class... A>
CommandEntry async_command(std::string name, F handler, A... decls) {
  CommandEntry e;
  e.name = std::move(name);
  e.async = true;
  detail::describe_args(e, decls...);
  e.run = [command_name = e.name, handler = std::move(handler), decls = std::make_tuple(decls...)](Call& call) {
    spawn_command_task([](std::string command_name, F handler, std::tuple<A...> decls, Call call) -> Task<void> {
      // The barrier of the async kind: an exception from the handler's task answers the call here instead of
      // ending the detached task with it unanswered.
      try {
        std::tuple<typename A::Type...> values;
        std::string error;
        if (!detail::read_args(call, command_name, decls, values, error)) {
          call.responder.reject(std::move(error));
          co_return;
        }
        auto outcome = co_await std::apply([&](auto&... v) { return handler(detail::pass(v)...); }, values);
        detail::answer(call.responder, std::move(outcome));
      } catch (...) {
        answer_internal_error(call.responder, command_name);
      }
    }(command_name, handler, decls, std::move(call)));
  };
  return e;
}

class CommandRouter {
 public:
  // Names are unique and 9 to 25 characters long (the matching relies on both); breaking either rule is a
  // programmer fault (std::logic_error). The characters are not checked: the bridge's tests enter a plug-in-shaped
  // name to prove such calls never reach the router.
  void add(CommandEntry entry);
  // Takes the call over when the name is a command (answered exactly once) and returns true; returns false and
  // leaves the call unanswered when the name is unknown.
  bool route(Call& call) const;
  bool contains(std::string_view name) const;
  std::size_t size() const { return commands_.size(); }
  // Every entry's describe() line, sorted by name.
  std::vector<std::string> table() const;

 private:
  std::unordered_map<std::string, CommandEntry> commands_;
};

// The framework's side of a call: routes it, and answers "Command {} not found" for an unknown name.
void invoke(const CommandRouter& router, Call call);

}  // namespace dk
