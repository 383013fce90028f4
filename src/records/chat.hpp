#pragma once
// Chat turns exchanged with the language-model services: the messages sent and the chat-completion reply.
#include <string>
#include <string_view>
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

// The messages as an array value for an outgoing request; as values, each object holds content before role.
inline json::Value json_chat_message_values(const std::vector<ChatMessage>& messages) {
  json::Value::Array items;
  items.reserve(messages.size());
  for (const auto& m : messages) items.push_back(json::to_value(m));
  return json::Value(std::move(items));
}

// The chat-completion reply: only choices[].message.content is read; a null content fails the whole reply.
struct ChatReplyMessage {
  std::string content;
};
constexpr auto describe_record(const ChatReplyMessage*) {
  return json::record<ChatReplyMessage>("Message", json::field("content", &ChatReplyMessage::content));
}

struct Choice {
  ChatReplyMessage message;
};
constexpr auto describe_record(const Choice*) {
  return json::record<Choice>("Choice", json::field("message", &Choice::message));
}

// An empty choices list reads; what it means is the caller's business.
struct ChatResp {
  std::vector<Choice> choices;
};
constexpr auto describe_record(const ChatResp*) {
  return json::record<ChatResp>("ChatResp", json::field("choices", &ChatResp::choices));
}
inline Result<ChatResp> json_read_chat_resp(std::string_view body) { return json::read_json<ChatResp>(body); }

}  // namespace dk
