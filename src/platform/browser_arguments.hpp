#pragma once
// The embedded browser's extra arguments: the variable the web view reads at start, and its default, which the
// start environment puts in place when the variable is not already set.
#include <string_view>

namespace dk {

constexpr std::string_view kBrowserArgumentsVariable = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
constexpr std::string_view kBrowserArguments =
    "--disable-gpu-compositing --disable-background-timer-throttling --disable-renderer-backgrounding";

}  // namespace dk
