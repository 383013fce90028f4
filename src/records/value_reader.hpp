#pragma once
// The pull interface of Reader over an already parsed value: same codecs, errors without positions.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_value.hpp"

namespace dk::json {

class ValueReader {
 public:
  explicit ValueReader(const Value& root) : pending_(&root) {}

  static constexpr bool kFromText = false;

  bool peek(Kind& kind) {
    kind = pending_->kind();
    return true;
  }
  bool read_null() { return true; }
  bool read_bool(bool& out) {
    out = pending_->as_bool();
    return true;
  }
  bool read_number(Number& out) {
    out = pending_->as_number();
    return true;
  }
  bool read_string(std::string& out) {
    out = pending_->as_string();
    return true;
  }
  bool read_string_view(std::string_view& out) {
    out = pending_->as_string();
    return true;
  }
  bool begin_object() {
    stack_.push_back(Frame{pending_, 0});
    return true;
  }
  bool next_key(std::string_view& key, bool& more);
  bool colon() { return true; }
  bool begin_array() {
    stack_.push_back(Frame{pending_, 0});
    return true;
  }
  bool next_element(bool& more);
  bool skip_value() { return true; }
  bool finish() { return true; }

  bool invalid_type(std::string_view expected);
  bool invalid_number_type(const Number& found, std::string_view expected);
  bool invalid_value(const Number& found, std::string_view expected);
  bool invalid_length(std::size_t length, std::string_view expected);
  bool duplicate_field(std::string_view key);
  bool missing_field(std::string_view key);
  bool too_many_elements();
  bool fail(std::string_view message) {
    error_.assign(message);
    return false;
  }

  const std::string& error() const { return error_; }
  const Value& pending() const { return *pending_; }

 private:
  struct Frame {
    const Value* container;
    std::size_t index;
  };
  const Value* pending_;
  std::vector<Frame> stack_;
  std::string error_;
};

}  // namespace dk::json
