/*
 * Handles a sign-in redirect received as a raw HTTP request. It picks the target out of the
 * request line when it starts with /cb, and splits the query into code, state, error and error
 * description. It then checks the result against the expected state and builds the error text, a
 * log line and the reply. The reply is always a 200 with a small HTML page and Connection: close;
 * only the wording shows success or failure.
 */
#include "signin/oauth_callback.hpp"

#include <fmt/format.h>

#include <vector>

#include "core/text.hpp"

namespace dk {
namespace {

// The first `count` words of a valid UTF-8 text, split at runs of white space.
std::vector<std::string> first_words(std::string_view text, std::size_t count) {
  std::vector<std::string> words;
  std::size_t i = 0;
  std::optional<std::size_t> start;
  while (i < text.size() && words.size() < count) {
    std::size_t length = 1;
    const bool space = is_white_space(code_point_at(text, i, length));
    if (space && start) {
      words.emplace_back(text.substr(*start, i - *start));
      start.reset();
    } else if (!space && !start) {
      start = i;
    }
    i += length;
  }
  // A word that runs to the end of the text has no space after it to close it, so it is added
  // here.
  if (start && words.size() < count) words.emplace_back(text.substr(*start));
  return words;
}

// A field as a debugging print shows it: None, or Some("text") with quotes, backslashes and control characters
// escaped.
std::string debug_text(const std::optional<std::string>& value) {
  return value ? "Some(" + debug_quoted(*value) + ")" : std::string("None");
}

constexpr std::string_view kPageStyle =
    "font-family:system-ui;background:#0b0e11;color:#e6edf3;display:grid;place-items:center;height:100vh";

std::string page(std::string_view heading, std::string_view paragraph) {
  return fmt::format("<html><body style=\"{}\"><div><h2>{}</h2><p>{}</p></div></body></html>", kPageStyle, heading,
                     paragraph);
}

}  // namespace

std::optional<std::string> oauth_callback_target(std::string_view request) {
  // Made valid UTF-8 first, as first_words requires.
  const std::string text = to_utf8_lossy(request);
  std::vector<std::string> words = first_words(text, 2);
  // Any target beginning with "/cb" is taken, such as "/cb?code=1&state=2".
  if (words.size() < 2 || !std::string_view(words[1]).starts_with("/cb")) return std::nullopt;
  return std::move(words[1]);
}

// Parameters that are not present stay empty. A repeated name keeps its last value, and a name
// without '=' gets "" (so "?code" gives a code of ""). A decoded value that is not valid UTF-8
// falls back to the raw text.
OAuthCallback oauth_read_callback(std::string_view target) {
  OAuthCallback callback;
  const std::size_t question = target.find('?');
  // Without '?', every field stays empty.
  if (question == std::string_view::npos) return callback;
  std::string_view query = target.substr(question + 1);
  for (;;) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const std::size_t eq = piece.find('=');
    const std::string_view name = piece.substr(0, eq);
    const std::string_view raw = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    std::string value = percent_decode(raw);
    if (!is_valid_utf8(value)) value = std::string(raw);
    if (name == "code") {
      callback.code = std::move(value);
    } else if (name == "state") {
      callback.state = std::move(value);
    } else if (name == "error") {
      callback.error = std::move(value);
    } else if (name == "error_description") {
      // This runs after decoding, so "%2B" as well as "+" becomes a space in the description.
      for (char& c : value) {
        if (c == '+') c = ' ';
      }
      callback.error_description = std::move(value);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return callback;
}

// Needs a code and an exactly equal state; an error field does not change the answer.
bool oauth_callback_is_good(const OAuthCallback& callback, std::string_view expected_state) {
  return callback.code.has_value() && callback.state.has_value() && *callback.state == expected_state;
}

// An error from the provider takes precedence; its description is appended only when it is not
// empty.
std::string oauth_callback_error_text(const OAuthCallback& callback) {
  if (callback.error) {
    if (callback.error_description && !callback.error_description->empty()) {
      return fmt::format("sign-in failed: {} - {}", *callback.error, *callback.error_description);
    }
    return fmt::format("sign-in failed: {}", *callback.error);
  }
  return "state mismatch or missing code in the sign-in response";
}

// Shows whether code and state are there and match, but never their values; error and description
// are shown quoted or as None.
std::string oauth_callback_log_line(const OAuthCallback& callback, std::string_view expected_state) {
  const bool state_match = callback.state.has_value() && *callback.state == expected_state;
  return fmt::format("callback: has_code={} has_state={} state_match={} error={} desc={}", callback.code.has_value(),
                     callback.state.has_value(), state_match, debug_text(callback.error),
                     debug_text(callback.error_description));
}

std::string oauth_page_answer(bool success) {
  const std::string body = success ? page("dravenkol connected", "You can close this tab and return to the app.")
                                   : page("Sign-in failed",
                                          "The response was missing or mismatched. Return to the app and retry.");
  // Content-Length is the body's size in bytes, which fmt writes unchanged after the blank line.
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      body.size(), body);
}

}  // namespace dk
