#pragma once
// Strict pull reader over JSON text: one pass, no tree, errors carry "at line L column C".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "records/json_number.hpp"

namespace dk::json {

// The reader and the tree cursor (value_reader.hpp) share this pull interface, so every codec reads both forms.
// Every call returns false on failure; error() then holds the one error text of the read.
class Reader {
 public:
  explicit Reader(std::string_view text) : begin_(text.data()), pos_(text.data()), end_(text.data() + text.size()) {}

  static constexpr bool kFromText = true;

  bool peek(Kind& kind);
  bool read_null();
  bool read_bool(bool& out);
  bool read_number(Number& out);
  // Appends nothing: `out` is assigned. The view form points into the text when the string holds no escape, else
  // into a scratch buffer that the next string read reuses.
  bool read_string(std::string& out);
  bool read_string_view(std::string_view& out);

  bool begin_object();
  // Reads the next key of the open object (not its colon); `more` false once the closing brace is consumed.
  bool next_key(std::string_view& key, bool& more);
  bool colon();
  bool begin_array();
  // Moves to the next element of the open array; `more` false once the closing bracket is consumed.
  bool next_element(bool& more);
  // Skips one whole value, checking its syntax but building nothing.
  bool skip_value();
  // Only white space may follow the value.
  bool finish();

  // Type errors: consume the scalar found (so the position matches a full read) and describe it.
  bool invalid_type(std::string_view expected);
  bool invalid_number_type(const Number& found, std::string_view expected);
  bool invalid_value(const Number& found, std::string_view expected);
  bool invalid_length(std::size_t length, std::string_view expected);
  bool duplicate_field(std::string_view key);
  bool missing_field(std::string_view key);
  // An array form with more elements than the record has fields.
  bool too_many_elements();
  bool fail(std::string_view message);

  const std::string& error() const { return error_; }
  std::size_t offset() const { return static_cast<std::size_t>(pos_ - begin_); }

  // Nesting limit of arrays and objects; deeper input fails with "recursion limit exceeded".
  static constexpr int kMaxDepth = 128;

 private:
  bool skip_ws_peek(char& c);
  bool fail_at(std::string_view message, const char* at);
  bool fail_peek(std::string_view message);
  bool parse_string(std::string_view& out);
  bool parse_ident(std::string_view rest);
  bool enter();
  void leave() { ++depth_left_; }

  const char* begin_;
  const char* pos_;
  const char* end_;
  int depth_left_ = kMaxDepth;
  bool first_ = false;
  std::string scratch_;
  std::string error_;
};

}  // namespace dk::json
