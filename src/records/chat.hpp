#pragma once
// Chat turns exchanged with the language-model services.
#include <string>
#include <vector>

#include "records/codec.hpp"

namespace dk {

struct ChatMessage {
  std::string role;
  std::string content;
};
constexpr auto describe_record(const ChatMessage*) {
  return json::record<ChatMessage>("ChatMessage", json::field("role", &ChatMessage::role),
                                   json::field("content", &ChatMessage::content));
}

inline Result<std::vector<ChatMessage>> json_read_chat_message_list(const json::Value& v) {
  return json::read_value<std::vector<ChatMessage>>(v);
}

}  // namespace dk
