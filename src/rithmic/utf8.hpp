#pragma once
// Strict UTF-8 check for received text fields: no overlong forms, no surrogates, nothing above U+10FFFF.
#include <cstddef>
#include <cstdint>

namespace dk::rithmic {

bool is_valid_utf8_slow(const std::uint8_t* data, std::size_t size);

// Short ASCII texts (symbols, order ids, codes) are settled inline.
inline bool is_valid_utf8(const std::uint8_t* data, std::size_t size) {
  if (size <= 16) {
    std::uint8_t any_high = 0;
    for (std::size_t i = 0; i < size; ++i) any_high |= data[i];
    if (any_high < 0x80) return true;
  }
  return is_valid_utf8_slow(data, size);
}

}  // namespace dk::rithmic
