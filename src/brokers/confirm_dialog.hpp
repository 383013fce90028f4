#pragma once
// The one question asked before live money is at stake (a live account's keys, a live order): a warning dialog with
// OK and Cancel and no parent window. The calling task waits for the answer without holding a runtime worker.
#include <string>

#include "framework/app_handle.hpp"
#include "runtime/task.hpp"

namespace dk {

// True only when the user chose OK; Cancel, closing the dialog, or a dialog that cannot be shown (no window) is
// false. No time limit.
Task<bool> confirm_dialog(AppHandle& app, std::string title, std::string message);

}  // namespace dk
