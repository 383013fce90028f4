#pragma once
// An application handle whose native dialogs answer from a script: OK, Cancel, closed by the user, no window to
// show one, or a callback dropped unanswered. It records each dialog shown and each event emitted.
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/app_handle.hpp"

namespace dk::test {

enum class DialogScript { Ok, Cancel, Closed, NoWindow, Dropped };

class DialogApp : public AppHandle {
 public:
  // Answers in order; once the script runs out, every further dialog is answered `fallback`.
  explicit DialogApp(std::deque<DialogScript> script = {}, DialogScript fallback = DialogScript::NoWindow)
      : script_(std::move(script)), fallback_(fallback) {}

  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::move(payload_json));
  }

  void show_message(MessageDialog dialog, DialogDone done) override {
    DialogScript next = fallback_;
    {
      std::lock_guard lock(mutex_);
      dialogs_.push_back(std::move(dialog));
      if (!script_.empty()) {
        next = script_.front();
        script_.pop_front();
      }
    }
    switch (next) {
      case DialogScript::Ok: done(DialogAnswer::Ok); break;
      // Closing an OK/Cancel dialog answers Cancel, as the desktop's dialog does.
      case DialogScript::Cancel:
      case DialogScript::Closed: done(DialogAnswer::Cancel); break;
      case DialogScript::NoWindow: done(fail("no window is open to show a dialog")); break;
      case DialogScript::Dropped: break;
    }
  }

  std::vector<MessageDialog> dialogs() const {
    std::lock_guard lock(mutex_);
    return dialogs_;
  }
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<DialogScript> script_;
  DialogScript fallback_;
  std::vector<MessageDialog> dialogs_;
  std::vector<std::pair<std::string, std::string>> events_;
};

}  // namespace dk::test
