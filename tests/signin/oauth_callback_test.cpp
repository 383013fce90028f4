// The browser's request to the loopback listener: which requests are the callback, how its query reads, when it is
// good, the error texts, the log line, and the exact answers written back.
#include <gtest/gtest.h>

#include "signin/oauth_callback.hpp"

namespace dk {
namespace {

using Opt = std::optional<std::string>;

// The 404 answer is exactly 64 bytes, with an empty body and Connection: close. Both 200 pages use
// one inline style and differ only in their heading and message. Each page's Content-Length is its
// body's byte count, so the header for the success page reads 225 and the header for the failure
// page reads 243.
TEST(OAuthCallback, AnswersAreExact) {
  EXPECT_EQ(kOAuthNotFoundAnswer.size(), 64u);
  EXPECT_EQ(kOAuthNotFoundAnswer, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");

  const std::string style =
      "font-family:system-ui;background:#0b0e11;color:#e6edf3;display:grid;place-items:center;height:100vh";
  const std::string success = "<html><body style=\"" + style +
                              "\"><div><h2>dravenkol connected</h2><p>You can close this tab and return to the app."
                              "</p></div></body></html>";
  const std::string failure = "<html><body style=\"" + style +
                              "\"><div><h2>Sign-in failed</h2><p>The response was missing or mismatched. Return to "
                              "the app and retry.</p></div></body></html>";
  // The body lengths are pinned before the whole answers are compared. An edited page text then
  // fails here with a plain number, not deep inside a long string comparison.
  ASSERT_EQ(success.size(), 225u);
  ASSERT_EQ(failure.size(), 243u);
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
  EXPECT_EQ(oauth_page_answer(true), head + "225\r\nConnection: close\r\n\r\n" + success);
  EXPECT_EQ(oauth_page_answer(false), head + "243\r\nConnection: close\r\n\r\n" + failure);
}

// A target is returned when the request's second token starts with "/cb". The match is a
// case-sensitive prefix, so "/cbx" counts while "/CB" and a target without the leading slash do
// not. The method is not checked, so POST passes. Leading CR/LF, spaces, tabs and the non-breaking
// space all separate tokens. A byte that is not valid UTF-8 is replaced in the returned target,
// not copied through. An empty request, a whitespace-only request or one with no target gives
// nullopt.
TEST(OAuthCallback, OnlyTargetsUnderCbAreTheCallback) {
  const std::vector<std::pair<std::string, Opt>> cases = {
      {"GET /cb?code=a&state=b HTTP/1.1\r\nHost: x\r\n\r\n", "/cb?code=a&state=b"},
      {"GET /cbx?code=a HTTP/1.1\r\n\r\n", "/cbx?code=a"},
      {"POST /cb HTTP/1.1\r\n\r\n", "/cb"},
      {"\r\n  GET\t\t/cb?x  HTTP/1.1", "/cb?x"},
      {"GET\xC2\xA0/cb?nbsp HTTP/1.1", "/cb?nbsp"},
      {"GET /cb?\xff HTTP/1.1", "/cb?\xEF\xBF\xBD"},
      {"GET /favicon.ico HTTP/1.1\r\n\r\n", std::nullopt},
      {"GET /CB?code=a HTTP/1.1", std::nullopt},
      {"GET cb?code=a HTTP/1.1", std::nullopt},
      {"GET", std::nullopt},
      {"", std::nullopt},
      {" \r\n ", std::nullopt},
  };
  // The request is streamed into the failure message so a failing case names its own input.
  for (const auto& [request, target] : cases) EXPECT_EQ(oauth_callback_target(request), target) << request;
}

// The query starts at the first "?" and is split on "&", and each field is split at its first "=".
// So "code=a=b" gives "a=b", a later "?" stays inside the value, and a bare "code" gives an empty
// string. A repeated name keeps the last value ("code=1&code=2" gives "2"). Names are matched
// exactly and are not percent-decoded, so "Code" and "co%64e" are ignored.
TEST(OAuthCallback, QueryFieldsAreReadAndDecoded) {
  struct Case {
    std::string target;
    Opt code, state, error, description;
  };
  // Percent escapes decode with either hex case, while a malformed escape such as "%zz" or a
  // trailing "%4" stays literal. When decoding a value would give invalid UTF-8, the raw text is
  // kept ("%C3%28"). "+" stays a plus in code, state and error, but becomes a space in
  // error_description even after decoding: "x%2By" gives "x y".
  const std::vector<Case> cases = {
      {"/cb?code=abc&state=xyz", "abc", "xyz", {}, {}},
      {"/cb", {}, {}, {}, {}},
      {"/cb?", {}, {}, {}, {}},
      {"/cb?code=a%2Fb&state=s", "a/b", "s", {}, {}},
      {"/cb?code=a%2fb%zz%4&state=s", "a/b%zz%4", "s", {}, {}},
      {"/cb?code=a+b", "a+b", {}, {}, {}},
      {"/cb?code=%C3%28&state=%C3%A9", "%C3%28", "\xC3\xA9", {}, {}},
      {"/cb?code&state=", "", "", {}, {}},
      {"/cb?code=1&code=2", "2", {}, {}, {}},
      {"/cb?Code=1&co%64e=2&other=3", {}, {}, {}, {}},
      {"/cb?code=a=b", "a=b", {}, {}, {}},
      {"/cb?error=access_denied&error_description=User+denied", {}, {}, "access_denied", "User denied"},
      {"/cb?error=a+b&error_description=x%2By", {}, {}, "a+b", "x y"},
      {"/cb?code=q?x&state=a?b", "q?x", "a?b", {}, {}},
  };
  for (const Case& c : cases) {
    const OAuthCallback got = oauth_read_callback(c.target);
    EXPECT_EQ(got.code, c.code) << c.target;
    EXPECT_EQ(got.state, c.state) << c.target;
    EXPECT_EQ(got.error, c.error) << c.target;
    EXPECT_EQ(got.error_description, c.description) << c.target;
  }
}

// A callback is good only when code is present (even an empty code counts) and state equals the
// expected state exactly, so "s" fails against "S". An error field does not spoil a good callback.
// The error text names the error, adding " - description" only when the description is non-empty.
// Without an error it is always the mismatch text, even for a good callback. The log line reports
// presence and match flags, and state_match is false when state is absent. It prints error and
// description escaped inside Some("…") or as None, and never the code or state values.
TEST(OAuthCallback, GoodnessErrorTextAndLogLine) {
  struct Case {
    OAuthCallback callback;
    bool good;
    std::string error;
    std::string log;
  };
  const std::string mismatch = "state mismatch or missing code in the sign-in response";
  const std::vector<Case> cases = {
      {{"c", "S", {}, {}}, true, mismatch,
       "callback: has_code=true has_state=true state_match=true error=None desc=None"},
      {{"", "S", "e", {}}, true, "sign-in failed: e",
       "callback: has_code=true has_state=true state_match=true error=Some(\"e\") desc=None"},
      {{"c", "T", {}, {}}, false, mismatch,
       "callback: has_code=true has_state=true state_match=false error=None desc=None"},
      {{"c", "s", {}, {}}, false, mismatch,
       "callback: has_code=true has_state=true state_match=false error=None desc=None"},
      {{{}, "S", {}, {}}, false, mismatch,
       "callback: has_code=false has_state=true state_match=true error=None desc=None"},
      {{"c", {}, {}, {}}, false, mismatch,
       "callback: has_code=true has_state=false state_match=false error=None desc=None"},
      {{{}, {}, "access_denied", "User denied"}, false, "sign-in failed: access_denied - User denied",
       "callback: has_code=false has_state=false state_match=false error=Some(\"access_denied\") "
       "desc=Some(\"User denied\")"},
      {{{}, {}, "x", ""}, false, "sign-in failed: x",
       "callback: has_code=false has_state=false state_match=false error=Some(\"x\") desc=Some(\"\")"},
      {{{}, {}, "q\"\\\n\t\x01", {}}, false, "sign-in failed: q\"\\\n\t\x01",
       "callback: has_code=false has_state=false state_match=false error=Some(\"q\\\"\\\\\\n\\t\\u{1}\") desc=None"},
  };
  // The log line is the streamed message for the first two checks, so a failure shows which
  // callback was being judged.
  for (const Case& c : cases) {
    EXPECT_EQ(oauth_callback_is_good(c.callback, "S"), c.good) << c.log;
    EXPECT_EQ(oauth_callback_error_text(c.callback), c.error) << c.log;
    EXPECT_EQ(oauth_callback_log_line(c.callback, "S"), c.log);
  }
}

}  // namespace
}  // namespace dk
