/*
 * An unset variable and one whose value is not valid UTF-8 both read as absent; an empty value
 * counts as set.
 */
#include "settings/environment.hpp"

#include <cstdlib>

#include "core/text.hpp"

namespace dk {

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace dk
