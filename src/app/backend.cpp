#include "app/backend.hpp"

namespace dk {

Backend::Backend() { register_all_commands(router_); }

void Backend::call(std::string name, std::variant<json::Value, Bytes> payload, Responder::Fn on_answer) {
  Call c;
  c.name = std::move(name);
  c.payload = std::move(payload);
  c.responder = Responder(std::move(on_answer));
  c.app = this;
  invoke(router_, std::move(c));
}

void Backend::subscribe(EventSink sink) {
  std::lock_guard lock(sinks_mutex_);
  sinks_.push_back(std::move(sink));
}

void Backend::emit(std::string_view event, std::string payload_json) {
  std::vector<EventSink> sinks;
  {
    std::lock_guard lock(sinks_mutex_);
    sinks = sinks_;
  }
  for (const auto& sink : sinks) sink(event, payload_json);
}

}  // namespace dk
