#pragma once
// Reading the result codes of replies, and the heartbeat period that a log-in reply asks for.
#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "rithmic/session_messages.hpp"

namespace dk::rithmic {

// True when the first code is exactly the one-character text "0"; false for an empty list.
bool first_code_is_zero(std::span<const FrameText> codes);

// A log-in needs a non-empty rp_code whose first element is "0".
bool login_accepted(const ResponseLogin& reply);

// The system list also counts an empty rp_code as success.
bool system_info_accepted(const ResponseRithmicSystemInfo& reply);

std::string join_codes(std::span<const FrameText> codes, std::string_view separator);

// Half the reply's heartbeat interval (60 s when absent), at least 5 s. An interval that is not a finite number
// counts as absent, and the period is capped at one hour so that a huge interval cannot overflow a timer.
std::chrono::milliseconds heartbeat_period(const ResponseLogin& reply);

}  // namespace dk::rithmic
