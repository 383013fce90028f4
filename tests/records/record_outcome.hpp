#pragma once
// Test helper: a read's outcome as one text, the record written back (which shows every field, defaults
// included) or "error: " and the reader's text.
#include <string>
#include <string_view>

#include "records/codec.hpp"

namespace dk::testing {

template <class T>
std::string outcome(std::string_view text) {
  auto r = json::read_json<T>(text);
  return r ? json::to_json(*r) : "error: " + r.error();
}

template <class T>
std::string outcome_of_value(std::string_view text) {
  auto v = json::Value::parse(text);
  if (!v) return "error: " + v.error();
  auto r = json::read_value<T>(*v);
  return r ? json::to_json(*r) : "error: " + r.error();
}

// One reader case: which reader, the input, and the expected outcome.
struct ReadCase {
  std::string (*read)(std::string_view);
  const char* text;
  const char* result;
};

// One writer case: what was written and what it must be.
struct WriteCase {
  std::string written;
  const char* expected;
};

}  // namespace dk::testing
