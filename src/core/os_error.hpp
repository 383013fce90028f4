#pragma once
// The text of an errno value, safe to call from any thread (std::strerror may share one buffer between threads).
#include <string>

namespace dk {

std::string os_error_text(int error);

}  // namespace dk
