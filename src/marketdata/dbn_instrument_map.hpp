#pragma once
// The live session's point-in-time map from instrument id to the venue's raw symbol, kept from the gateway's symbol
// mapping records, with the subscribed symbol each instrument was mapped from (an input symbol names one
// instrument at a time: a later mapping of it moves it).
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/result.hpp"

namespace dk {

class DbnInstrumentMap {
 public:
  struct Entry {
    std::string raw_symbol;
    std::vector<std::string> inputs;  // subscribed symbols mapped to this instrument, in arrival order
  };

  // Hands any record over: a symbol mapping sets or replaces its instrument's raw symbol; every other record leaves
  // the map as it is. A mapping that does not read is an error and changes nothing.
  Result<void> update(std::string_view record);

  const Entry* find(std::uint32_t instrument_id) const;
  std::size_t size() const noexcept { return entries_.size(); }
  // Counts the mappings applied, so that users can drop what they derived from an older state.
  std::uint64_t generation() const noexcept { return generation_; }

 private:
  std::unordered_map<std::uint32_t, Entry> entries_;
  std::uint64_t generation_ = 0;
};

}  // namespace dk
