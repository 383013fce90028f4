#pragma once
// HTTP status codes as people read them: "404 Not Found", and the error text of a refused request.
#include <string>
#include <string_view>

namespace dk {

// The standard reason phrase of a status code ("Not Found"), or an empty view for a code without one.
std::string_view reason_phrase(int status) noexcept;

// The code, a blank and its reason phrase: "502 Bad Gateway"; "599 <unknown status code>" for a code without one.
std::string status_text(int status);

// The client's error text for a status from 400 to 599, naming the address without its query:
// "HTTP status client error (404 Not Found) for url (https://host/path)". Empty for any other status.
std::string status_error_text(int status, std::string_view url);

}  // namespace dk
