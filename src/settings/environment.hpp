#pragma once
// Reading the environment as the settings count it: a variable is set when present with valid UTF-8 text.
#include <optional>
#include <string>

namespace dk {

std::optional<std::string> env_text(const char* name);

}  // namespace dk
