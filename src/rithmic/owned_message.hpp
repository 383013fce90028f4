#pragma once
// A decoded message that owns the frame its texts point into: the form in which a session hands a message to another
// task. A plain decoded message borrows its frame and must not outlive the read that produced it.
#include <memory>
#include <string>
#include <utility>

#include "core/result.hpp"
#include "rithmic/codec.hpp"

namespace dk::rithmic {

template <class Msg>
class OwnedMessage {
 public:
  // Takes the frame (no copy when it is moved in) and decodes it.
  static Result<OwnedMessage> decode(std::string frame) {
    OwnedMessage owned(std::make_unique<const std::string>(std::move(frame)));
    if (auto done = decode_into(std::string_view(*owned.frame_), owned.msg_); !done) {
      return fail(std::move(done.error()));
    }
    return owned;
  }

  // Moves keep the texts valid: the frame stays where it is on the heap. Copies would not, so there are none.
  OwnedMessage(OwnedMessage&&) noexcept = default;
  OwnedMessage& operator=(OwnedMessage&&) noexcept = default;
  OwnedMessage(const OwnedMessage&) = delete;
  OwnedMessage& operator=(const OwnedMessage&) = delete;

  const Msg& operator*() const { return msg_; }
  const Msg* operator->() const { return &msg_; }
  std::string_view frame() const { return *frame_; }

 private:
  explicit OwnedMessage(std::unique_ptr<const std::string> frame) : frame_(std::move(frame)) {}

  std::unique_ptr<const std::string> frame_;  // on the heap, so that even a short (inline) string never moves
  Msg msg_;
};

}  // namespace dk::rithmic
