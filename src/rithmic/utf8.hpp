#pragma once
// Strict UTF-8 check for received text fields: no overlong forms, no surrogates, nothing above U+10FFFF.
#include <cstddef>
#include <cstdint>

namespace dk::rithmic {

bool is_valid_utf8(const std::uint8_t* data, std::size_t size);

}  // namespace dk::rithmic
