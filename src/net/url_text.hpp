#pragma once
// Addresses as they may appear in error texts and logs: query strings and user information can carry keys.
#include <string>
#include <string_view>

namespace dk {

// The address without user information, query and fragment: "https://u:p@host:8443/a/b?key=x#f" gives
// "https://host:8443/a/b". Text that is not an absolute address keeps what precedes its first '?' or '#'.
std::string url_for_display(std::string_view url);

}  // namespace dk
