#pragma once
// UTF-8 checks for text that comes from files, the environment and file names.
#include <string>
#include <string_view>

namespace dk {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text);

// The text with every invalid sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view text);

}  // namespace dk
