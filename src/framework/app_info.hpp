#pragma once
// The application's fixed identity.
#include <string_view>

namespace dk {

constexpr std::string_view kIdentifier = "com.dravenkol.desktop";
constexpr std::string_view kProductName = "dravenkol";
constexpr std::string_view kVersion = "0.2.5";

}  // namespace dk
