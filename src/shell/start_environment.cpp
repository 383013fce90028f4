/*
 * Prepares environment variables at process start. load_dotenv walks from a start folder up to the
 * root, looking for the first regular ".env" file, and sets its variables.
 * prepare_browser_arguments gives one variable a default. Both keep a variable already set to
 * valid UTF-8, so the real environment wins. Both call setenv, so they must run before other
 * threads start.
 */
#include "shell/start_environment.hpp"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "core/text.hpp"

namespace dk {
namespace {

// Unset or invalid UTF-8 both count as absent, so such a variable gets overwritten.
bool present_and_valid(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v != nullptr && is_valid_utf8(v);
}

// "A_B.c" passes, while "1X", "A-B" and "" fail.
bool is_name(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char c : s) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The value part of one line; nullopt when it is malformed (an unclosed quote, text after the closing quote).
std::optional<std::string> parse_value(std::string_view raw) {
  raw = trim(raw);
  if (raw.empty()) return std::string();
  const char quote = raw.front();
  if (quote == '\'' || quote == '"') {
    std::string out;
    std::size_t i = 1;
    for (; i < raw.size() && raw[i] != quote; ++i) {
      if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) {
        const char n = raw[++i];
        out += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
      } else {
        out += raw[i];
      }
    }
    // Running off the end means the quote never closed.
    if (i >= raw.size()) return std::nullopt;
    std::string_view rest = trim(raw.substr(i + 1));
    if (!rest.empty() && rest.front() != '#') return std::nullopt;
    return out;
  }
  if (const auto hash = raw.find(" #"); hash != std::string_view::npos) raw = trim(raw.substr(0, hash));
  return std::string(raw);
}

}  // namespace

std::optional<std::filesystem::path> load_dotenv(const std::filesystem::path& start) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::absolute(start, ec);
  if (ec) return std::nullopt;
  std::filesystem::path found;
  for (;;) {
    std::filesystem::path candidate = dir / ".env";
    // An error from is_regular_file counts as no file, and the search moves up.
    if (std::filesystem::is_regular_file(candidate, ec)) {
      found = candidate;
      break;
    }
    // At the root, parent_path equals the path itself, which ends the walk.
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
    dir = dir.parent_path();
  }
  std::ifstream in(found, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l = trim(line);
    if (l.empty() || l.front() == '#') continue;
    if (l.starts_with("export ")) l = trim(l.substr(7));
    const auto eq = l.find('=');
    // A line without '=', a bad name or a bad value stops loading; the variables set from earlier
    // lines stay.
    if (eq == std::string_view::npos) break;
    const std::string name(trim(l.substr(0, eq)));
    if (!is_name(name)) break;
    auto value = parse_value(l.substr(eq + 1));
    // A value holding NUL would be cut short by setenv's C string, so it ends the load as well.
    if (!value || value->find('\0') != std::string::npos) break;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): runs first in main, before any other thread exists
    if (!present_and_valid(name)) ::setenv(name.c_str(), value->c_str(), 1);
  }
  return found;
}

void prepare_browser_arguments() {
  const std::string name(kBrowserArgumentsVariable);
  // NOLINTNEXTLINE(concurrency-mt-unsafe): runs first in main, before any other thread exists
  if (!present_and_valid(name)) ::setenv(name.c_str(), std::string(kBrowserArguments).c_str(), 1);
}

}  // namespace dk
