#pragma once
// The UTF-8 check of received text fields: short ASCII texts (symbols, order ids, codes) are settled inline, the
// rest by the system's one validator (strict: no overlong forms, no surrogates, nothing above U+10FFFF).
#include <cstddef>
#include <cstdint>

#include "core/text.hpp"

namespace dk::rithmic {

inline bool is_valid_utf8(const std::uint8_t* data, std::size_t size) {
  if (size <= 16) {
    std::uint8_t any_high = 0;
    for (std::size_t i = 0; i < size; ++i) any_high |= data[i];
    if (any_high < 0x80) return true;
  }
  return dk::is_valid_utf8(data, size);
}

}  // namespace dk::rithmic
