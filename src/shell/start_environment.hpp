#pragma once
// The preparation of the process environment before anything else starts: the optional ".env" file and the
// embedded browser's extra arguments.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/browser_arguments.hpp"

namespace dk {

// Loads the first ".env" found in `start` or in one of its parents: NAME=value lines (blank lines, "#" comments and
// an "export " prefix allowed; values may be quoted). A variable already present with valid UTF-8 is kept.
// Loading stops at the first malformed line; what came before it stays. Returns the file loaded, if any.
std::optional<std::filesystem::path> load_dotenv(const std::filesystem::path& start);

// Gives the browser-arguments variable its default unless it already holds valid UTF-8 (empty included).
void prepare_browser_arguments();

}  // namespace dk
