#pragma once
// The small JSON value tree for "any JSON value" fields and command arguments. Objects are in ascending key order,
// so a value always writes its keys sorted. A repeated key keeps its last value, except in a tree parsed with
// RepeatedKeys::keep_all (command arguments): there every member stays, so that a record read from the tree refuses
// it as a duplicate field just as a record read from the text does; lookup, writing and comparison still see only
// the last of them.
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/result.hpp"
#include "records/json_number.hpp"

namespace dk::json {

class Reader;

enum class RepeatedKeys { keep_last, keep_all };

class Value {
 public:
  using Array = std::vector<Value>;
  using Member = std::pair<std::string, Value>;
  using Object = std::vector<Member>;  // sorted by key; a key repeats only when parsed with keep_all, in text order

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  Value(Number n) : data_(n) {}
  Value(double d) : data_(Number::from_f64(d)) {}
  Value(std::int64_t i) : data_(Number::from_integer(i)) {}
  Value(int i) : data_(Number::from_integer(i)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(Array a) : data_(std::move(a)) {}
  // Sorts the members and keeps the last of a repeated key.
  static Value object(Object members);

  // Parses one whole JSON text; a repeated key keeps its last value, or all its members with keep_all.
  static Result<Value> parse(std::string_view text, RepeatedKeys repeated = RepeatedKeys::keep_last);
  // Reads one value at the reader's position (used by codecs of "any JSON value" fields).
  static bool read_from(Reader& reader, Value& out, RepeatedKeys repeated = RepeatedKeys::keep_last);

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_object() const { return kind() == Kind::Object; }
  bool as_bool() const { return std::get<bool>(data_); }
  const Number& as_number() const { return std::get<Number>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Array& as_array() { return std::get<Array>(data_); }

  // Member lookup on an object (nullptr when absent or when this is no object); the last of a repeated key.
  const Value* find(std::string_view key) const;
  // Inserts or replaces a member (every member of that key), keeping the order; this must be an object.
  void set(std::string key, Value v);

  void write(std::string& out) const;
  std::string dump() const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::monostate, bool, Number, std::string, Array, Object> data_;
};

}  // namespace dk::json
