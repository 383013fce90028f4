#pragma once
// A pair of 32-bit floats written as a two-element array ([price, size] of a recorded book level); never read.
#include <string>
#include <utility>

#include "records/codec.hpp"

namespace dk::json {

template <>
struct Codec<std::pair<float, float>> {
  static void write(std::string& out, const std::pair<float, float>& v) {
    out.push_back('[');
    write_f32(out, v.first);
    out.push_back(',');
    write_f32(out, v.second);
    out.push_back(']');
  }
};

}  // namespace dk::json
