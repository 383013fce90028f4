#pragma once
// One command call as the page's bridge (or a test, or the driver) hands it over, and its answer channel.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "records/json_value.hpp"
#include "framework/app_handle.hpp"

namespace dk {

using Bytes = std::vector<std::uint8_t>;

// Resolves the page's call with a JSON text or rejects it with an error text, exactly once. Later answers are
// ignored; a responder dropped unanswered rejects the call so that no page promise is left hanging.
class Responder {
 public:
  using Fn = std::function<void(bool ok, std::string json_or_error)>;

  Responder() = default;
  explicit Responder(Fn fn) : fn_(std::move(fn)) {}
  Responder(Responder&& other) noexcept : fn_(std::move(other.fn_)) { other.fn_ = nullptr; }
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(std::string json) { answer(true, std::move(json)); }
  void reject(std::string error) { answer(false, std::move(error)); }
  bool answered() const { return !fn_; }

 private:
  void answer(bool ok, std::string text);
  Fn fn_;
};

struct Call {
  std::string name;
  // The argument object, or a raw byte body that no command of this system expects.
  std::variant<json::Value, Bytes> payload = json::Value::object({});
  Responder responder;
  AppHandle* app = nullptr;
};

}  // namespace dk
