#include "core/os_error.hpp"

#include <string.h>  // strerror_r

namespace dk {

std::string os_error_text(int error) {
  char buffer[256] = {};
  // The GNU variant: returns the text, which may be a static string rather than the buffer.
  return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace dk
