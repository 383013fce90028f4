/*
 * Keeps the Responder's answer-once rule: answer clears fn_ before calling it, and both move
 * assignment and the destructor reject a pending call before dropping it.
 */
#include "framework/call.hpp"

namespace dk {

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (fn_) answer(false, "the command ended without an answer");
    fn_ = std::move(other.fn_);
    other.fn_ = nullptr;
  }
  return *this;
}

Responder::~Responder() {
  if (fn_) answer(false, "the command ended without an answer");
}

void Responder::answer(bool ok, std::string text) {
  if (!fn_) return;
  Fn fn = std::move(fn_);
  fn_ = nullptr;
  fn(ok, std::move(text));
}

}  // namespace dk
