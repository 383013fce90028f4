#pragma once
// The watch universe the page hands to the events pipeline.
#include <string>
#include <vector>

#include "records/codec.hpp"

namespace dk {

struct SymRef {
  std::string symbol;
  std::string name;
};
constexpr auto describe_record(const SymRef*) {
  return json::record<SymRef>("SymRef", json::field("symbol", &SymRef::symbol), json::field("name", &SymRef::name));
}

inline Result<std::vector<SymRef>> json_read_sym_ref_list(const json::Value& v) {
  return json::read_value<std::vector<SymRef>>(v);
}

}  // namespace dk
