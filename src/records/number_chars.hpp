#pragma once
// The JSON number writer's forms that write into the caller's buffer, for loops that write millions of numbers
// (a long answer written straight from its source): the same texts as write_i64, write_f64 and write_f32, each at
// most kMaxNumberChars long. Each returns the end of what it wrote.
#include <cstddef>
#include <cstdint>

namespace dk::json {

inline constexpr std::size_t kMaxNumberChars = 32;

char* write_i64(char* at, std::int64_t v);
char* write_f64(char* at, double v);
char* write_f32(char* at, float v);

}  // namespace dk::json
