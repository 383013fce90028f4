/*
 * Reads environment variables through the context's lookup, turning an unset lookup or a non-UTF-8
 * value into none.
 */
#include "core/context.hpp"

#include "core/text.hpp"

namespace dk {

std::optional<std::string> Context::env_text(const char* name) const {
  std::optional<std::string> value = environment_ ? environment_(name) : std::nullopt;
  if (value && !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace dk
