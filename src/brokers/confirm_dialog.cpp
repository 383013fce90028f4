#include "brokers/confirm_dialog.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "runtime/channel.hpp"

namespace dk {
namespace {

// The dialog's answer on its way back. When the handle drops its callback without calling it, the last copy
// closes the channel, so the waiting task reads "no answer" (a refusal) instead of waiting for ever.
struct Answer {
  std::shared_ptr<Channel<bool>> channel = std::make_shared<Channel<bool>>(1);
  Answer() = default;
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  ~Answer() { channel->close(); }
};

}  // namespace

Task<bool> confirm_dialog(AppHandle& app, std::string title, std::string message) {
  auto answer = std::make_shared<Answer>();
  const std::shared_ptr<Channel<bool>> channel = answer->channel;
  MessageDialog dialog{std::move(title), std::move(message), DialogKind::Warning, DialogButtons::OkCancel};
  app.show_message(std::move(dialog), [answer = std::move(answer)](const Result<DialogAnswer>& chosen) {
    answer->channel->try_send(chosen.has_value() && *chosen == DialogAnswer::Ok);
  });
  const std::optional<bool> ok = co_await channel->recv();
  co_return ok.value_or(false);
}

}  // namespace dk
