#pragma once
// Compact JSON writing: the escape table, plain integers and the shortest round-trip float forms.
#include <cstdint>
#include <string>
#include <string_view>

namespace dk::json {

void write_string(std::string& out, std::string_view text);
void write_i64(std::string& out, std::int64_t v);
void write_u64(std::string& out, std::uint64_t v);
// Positional from 1e-5 up to below 1e16 ("45.0", "0.00001"), else exponent form ("1e-6", "1e+16"); NaN and
// infinities as null; negative zero as "-0.0".
void write_f64(std::string& out, double v);
// The same with the shortest 32-bit digits, positional from 1e-6 up to below 1e13.
void write_f32(std::string& out, float v);
inline void write_bool(std::string& out, bool v) { out += v ? "true" : "false"; }
inline void write_null(std::string& out) { out += "null"; }

}  // namespace dk::json
