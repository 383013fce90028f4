#include "records/value_reader.hpp"

#include <fmt/format.h>

namespace dk::json {

bool ValueReader::next_key(std::string_view& key, bool& more) {
  Frame& f = stack_.back();
  const auto& members = f.container->as_object();
  if (f.index == members.size()) {
    stack_.pop_back();
    more = false;
    return true;
  }
  key = members[f.index].first;
  pending_ = &members[f.index].second;
  ++f.index;
  more = true;
  return true;
}

bool ValueReader::next_element(bool& more) {
  Frame& f = stack_.back();
  const auto& items = f.container->as_array();
  if (f.index == items.size()) {
    stack_.pop_back();
    more = false;
    return true;
  }
  pending_ = &items[f.index];
  ++f.index;
  more = true;
  return true;
}

bool ValueReader::invalid_type(std::string_view expected) {
  std::string found;
  switch (pending_->kind()) {
    case Kind::Null: found = "null"; break;
    case Kind::Bool: found = pending_->as_bool() ? "boolean `true`" : "boolean `false`"; break;
    case Kind::Number: found = describe(pending_->as_number()); break;
    case Kind::String: found = describe_string(pending_->as_string()); break;
    case Kind::Array: found = "sequence"; break;
    case Kind::Object: found = "map"; break;
  }
  return fail(fmt::format("invalid type: {}, expected {}", found, expected));
}

bool ValueReader::invalid_number_type(const Number& found, std::string_view expected) {
  return fail(fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

bool ValueReader::invalid_value(const Number& found, std::string_view expected) {
  return fail(fmt::format("invalid value: {}, expected {}", describe(found), expected));
}

bool ValueReader::invalid_length(std::size_t length, std::string_view expected) {
  return fail(fmt::format("invalid length {}, expected {}", length, expected));
}

bool ValueReader::duplicate_field(std::string_view key) { return fail(fmt::format("duplicate field `{}`", key)); }

bool ValueReader::missing_field(std::string_view key) { return fail(fmt::format("missing field `{}`", key)); }

bool ValueReader::too_many_elements() {
  return invalid_length(stack_.back().container->as_array().size(), "fewer elements in array");
}

}  // namespace dk::json
