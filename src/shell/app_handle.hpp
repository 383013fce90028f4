#pragma once
// The running application as command handlers see it: event emission now; folders and dialogs join as the
// window layer provides them.
#include <string>
#include <string_view>

namespace dk {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Pushes an event to every page; `payload_json` is one JSON text. Callable from any thread.
  virtual void emit(std::string_view event, std::string payload_json) = 0;
};

}  // namespace dk
