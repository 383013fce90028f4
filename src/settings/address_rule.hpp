#pragma once
// Which service addresses the settings accept: an absolute http or https URL (scheme in any case), judged by the
// WHATWG URL rules for those schemes. The caller keeps the text as given, not a normalised form.
#include <string_view>

namespace dk {

bool is_http_address(std::string_view text);

}  // namespace dk
