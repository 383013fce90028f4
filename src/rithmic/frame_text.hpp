#pragma once
// The type of a message's text fields: a view into the frame the message was decoded from (or, in a request being
// built, into the caller's text). Distinct from std::string_view so that borrowing shows in every declaration and
// every use that keeps the text beyond the frame has to say so (`view()` to look, `str()` to copy).
#include <concepts>
#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

namespace dk::rithmic {

class FrameText {
 public:
  constexpr FrameText() = default;
  // Implicit, so that requests are built from the caller's texts and tests compare with literals.
  constexpr FrameText(std::string_view text) : text_(text) {}  // NOLINT(google-explicit-constructor)
  constexpr FrameText(const char* text) : text_(text) {}       // NOLINT(google-explicit-constructor)

  constexpr std::string_view view() const { return text_; }
  std::string str() const { return std::string(text_); }
  constexpr const char* data() const { return text_.data(); }
  constexpr std::size_t size() const { return text_.size(); }
  constexpr bool empty() const { return text_.empty(); }

  constexpr bool operator==(const FrameText& other) const { return text_ == other.text_; }
  template <class T>
    requires(!std::same_as<T, FrameText> && std::convertible_to<const T&, std::string_view>)
  friend constexpr bool operator==(const FrameText& text, const T& other) {
    return text.text_ == std::string_view(other);
  }

 private:
  std::string_view text_;
};

// GoogleTest and log lines print the text itself.
void PrintTo(const FrameText& text, std::ostream* out);
std::ostream& operator<<(std::ostream& out, const FrameText& text);

}  // namespace dk::rithmic
