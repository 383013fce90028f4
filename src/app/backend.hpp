#pragma once
// The back end without its window: the command router with every subsystem's commands, and event delivery to
// whoever listens (the web view's bridge, the command-line driver, tests).
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_handle.hpp"
#include "shell/call.hpp"
#include "shell/router.hpp"

namespace dk {

// Enters the commands of every subsystem into the router; a command not built is simply not there.
void register_all_commands(CommandRouter& router);

class Backend : public AppHandle {
 public:
  using EventSink = std::function<void(std::string_view event, const std::string& payload_json)>;

  Backend();
  Backend(const Backend&) = delete;
  Backend& operator=(const Backend&) = delete;

  const CommandRouter& router() const { return router_; }
  CommandRouter& router() { return router_; }

  // One command call from the page (or a stand-in): answered exactly once through `on_answer`, with
  // "Command {} not found" for an unknown name.
  void call(std::string name, std::variant<json::Value, Bytes> payload, Responder::Fn on_answer);

  // Listeners receive every event emitted after they subscribe, from whichever thread emits it.
  void subscribe(EventSink sink);
  void emit(std::string_view event, std::string payload_json) override;

 private:
  CommandRouter router_;
  std::mutex sinks_mutex_;
  std::vector<EventSink> sinks_;
};

}  // namespace dk
