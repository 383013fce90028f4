#pragma once
// JSON value kinds and numbers as the reader finds them: unsigned, signed or floating, never converted early.
#include <cstdint>
#include <string>
#include <string_view>

namespace dk::json {

enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };

struct Number {
  enum class Type : std::uint8_t { UInt, Int, Float };
  Type type = Type::UInt;
  union {
    std::uint64_t u = 0;
    std::int64_t i;
    double f;
  };

  static Number from_u64(std::uint64_t v) { Number n; n.type = Type::UInt; n.u = v; return n; }
  static Number from_i64(std::int64_t v) { Number n; n.type = Type::Int; n.i = v; return n; }
  static Number from_f64(double v) { Number n; n.type = Type::Float; n.f = v; return n; }
  // Integers keep the reader's convention: non-negative ones are unsigned.
  static Number from_integer(std::int64_t v) { return v >= 0 ? from_u64(static_cast<std::uint64_t>(v)) : from_i64(v); }

  double as_f64() const {
    switch (type) {
      case Type::UInt: return static_cast<double>(u);
      case Type::Int: return static_cast<double>(i);
      case Type::Float: return f;
    }
    return f;
  }
};

// "integer `5`", "integer `-5`", "floating point `5.0`": the found-value part of invalid-type texts.
std::string describe(const Number& n);
// "string \"abc\"" with the text escaped as a JSON string.
std::string describe_string(std::string_view s);

}  // namespace dk::json
