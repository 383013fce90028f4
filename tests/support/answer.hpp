#pragma once
// Command calls from the test thread through a router, and their answers as comparable values.
#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "framework/router.hpp"

namespace dk::test {

struct Answer {
  bool ok = false;
  std::string text;
  bool operator==(const Answer&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Answer& a) { return os << (a.ok ? "ok " : "error ") << a.text; }
inline Answer ok(std::string text) { return {true, std::move(text)}; }
inline Answer error(std::string text) { return {false, std::move(text)}; }

// Calls a synchronous command with a JSON argument object and returns its answer.
inline Answer call(const CommandRouter& router, const std::string& name, std::string_view args = "{}",
                   AppHandle* app = nullptr) {
  Answer answer{false, "unanswered"};
  Call c;
  c.name = name;
  c.payload = json::Value::parse(args, json::RepeatedKeys::keep_all).value();
  c.app = app;
  c.responder = Responder([&](bool ok, std::string text) { answer = {ok, std::move(text)}; });
  invoke(router, std::move(c));
  return answer;
}

// Calls a command (sync or async) through the router and waits for its answer, at most `limit`.
inline Answer call_and_wait(const CommandRouter& router, const std::string& name, std::string_view args,
                            AppHandle* app, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto answered = std::make_shared<std::promise<Answer>>();
  Call c;
  c.name = name;
  c.payload = json::Value::parse(args, json::RepeatedKeys::keep_all).value();
  c.app = app;
  c.responder = Responder([answered](bool ok, std::string text) { answered->set_value({ok, std::move(text)}); });
  std::future<Answer> answer = answered->get_future();
  invoke(router, std::move(c));
  if (answer.wait_for(limit) != std::future_status::ready) return {false, "no answer"};
  return answer.get();
}

}  // namespace dk::test
