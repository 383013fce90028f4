#pragma once
// The command router: a table built from the commands' declarations, beside their handlers in the owning code.
//
//   table.add(command("series_prune", series_prune, arg<std::int64_t>("beforeMs")));
//   table.add(async_command("load_history", load_history, arg<std::string>("symbol"),
//                           arg<std::optional<std::uint32_t>>("days")));
//   table.add(command("log_event", log_event, app_handle(), arg<std::string>("message")));
//
// A sync handler returns Result<T> (or T); an async one returns Task<Result<T>>. T is written by the record
// engine; Result<void> answers null. Argument reading is derived from the declared types.
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "core/result.hpp"
#include "records/codec.hpp"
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

namespace detail {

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
  const json::Value* v = std::get<json::Value>(call.payload).find(a.key);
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

struct CommandEntry {
  std::string name;
  bool async = false;
  // Takes the call over and answers it exactly once (sync: before returning; async: from a runtime task).
  std::function<void(Call&)> run;
};

template <class F, class... A>
CommandEntry command(std::string name, F handler, A... decls) {
  CommandEntry e;
  e.name = std::move(name);
  e.async = false;
  e.run = [command_name = e.name, handler = std::move(handler), decls = std::make_tuple(decls...)](Call& call) {
    std::tuple<typename A::Type...> values;
    std::string error;
    if (!detail::read_args(call, command_name, decls, values, error)) {
      call.responder.reject(std::move(error));
      return;
    }
    detail::answer(call.responder,
                   std::apply([&](auto&... v) { return handler(detail::pass(v)...); }, values));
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
  e.run = [command_name = e.name, handler = std::move(handler), decls = std::make_tuple(decls...)](Call& call) {
    spawn_command_task([](std::string command_name, F handler, std::tuple<A...> decls, Call call) -> Task<void> {
      std::tuple<typename A::Type...> values;
      std::string error;
      if (!detail::read_args(call, command_name, decls, values, error)) {
        call.responder.reject(std::move(error));
        co_return;
      }
      auto outcome = co_await std::apply([&](auto&... v) { return handler(detail::pass(v)...); }, values);
      detail::answer(call.responder, std::move(outcome));
    }(command_name, handler, decls, std::move(call)));
  };
  return e;
}

class CommandRouter {
 public:
  // Names are unique; adding one twice is a programmer fault.
  void add(CommandEntry entry);
  // Takes the call over when the name is a command (answered exactly once) and returns true; returns false and
  // leaves the call unanswered when the name is unknown.
  bool route(Call& call) const;
  bool contains(std::string_view name) const;
  std::size_t size() const { return commands_.size(); }

 private:
  std::unordered_map<std::string, CommandEntry> commands_;
};

// The framework's side of a call: routes it, and answers "Command {} not found" for an unknown name.
void invoke(const CommandRouter& router, Call call);

}  // namespace dk
