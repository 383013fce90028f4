#pragma once
// The text rules of the settings: strict UTF-8 (an environment value that is not counts as unset) and trimming of
// Unicode white space at both ends (how keys are cleaned).
#include <cstddef>
#include <string_view>

namespace dk {

// No overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The characters with the Unicode White_Space property.
bool is_white_space(char32_t c);

// The code point starting at byte `at` of valid UTF-8 text; `length` receives its size in bytes.
char32_t code_point_at(std::string_view text, std::size_t at, std::size_t& length);

// Drops the characters with the Unicode White_Space property from both ends; the text must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);

}  // namespace dk
