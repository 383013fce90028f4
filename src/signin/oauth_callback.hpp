#pragma once
// The browser's request to the loopback listener after the broker's consent page: finding the callback target,
// reading its query, judging it against the sign-in's state, and the exact answers written back to the browser.
#include <optional>
#include <string>
#include <string_view>

namespace dk {

struct OAuthCallback {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
  std::optional<std::string> error_description;
};

// The request target when the request's second word (split at Unicode white space, after decoding the bytes as
// UTF-8 with U+FFFD for invalid sequences) begins with "/cb"; nothing for any other request (a site icon, say).
std::optional<std::string> oauth_callback_target(std::string_view request);

// The fields of the target's query: values percent-decoded (kept undecoded when that gives invalid UTF-8), names
// compared exactly, the last of a repeated name kept, "+" in error_description read as a space.
OAuthCallback oauth_read_callback(std::string_view target);

// Good when a code is present and the state is present and equal, byte for byte, to the sign-in's state.
bool oauth_callback_is_good(const OAuthCallback& callback, std::string_view expected_state);

// Why a callback that is not good failed: "sign-in failed: {error} - {description}", "sign-in failed: {error}" or
// "state mismatch or missing code in the sign-in response".
std::string oauth_callback_error_text(const OAuthCallback& callback);

// "callback: has_code=.. has_state=.. state_match=.. error=.. desc=.."; never the code or the state themselves.
std::string oauth_callback_log_line(const OAuthCallback& callback, std::string_view expected_state);

// The answers written to the browser.
inline constexpr std::string_view kOAuthNotFoundAnswer =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
std::string oauth_page_answer(bool success);

}  // namespace dk
