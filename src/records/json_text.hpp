#pragma once
// A JSON text already written (a long answer written straight from its source, without records in between): its
// writer passes the text on as it is.
#include <string>

#include "records/codec.hpp"

namespace dk::json {

struct JsonText {
  std::string text;
};

template <>
struct Codec<JsonText> {
  static void write(std::string& out, const JsonText& v) { out += v.text; }
};

}  // namespace dk::json
