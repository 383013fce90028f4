#pragma once
// Full Unicode lower- and upper-casing (ß gives SS) with the root rules, whatever the process locale is: under a
// Turkish locale "I" must still lower to "i", or keyword matches would depend on the user's language settings.
#include <string>
#include <string_view>

namespace dk {

// Invalid UTF-8 in the input is repaired (U+FFFD) before mapping, so the result is always valid UTF-8.
std::string unicode_lower(std::string_view text);
std::string unicode_upper(std::string_view text);

}  // namespace dk
