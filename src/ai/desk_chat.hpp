#pragma once
// The desk page's chat: the optional desk-chat service beside the app when DRAVENKOL_AGENT_URL names one, else (or
// when it fails, with a warning in the log) the language model directly at temperature 0.5.
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/result.hpp"
#include "records/chat.hpp"
#include "runtime/task.hpp"

namespace dk {

inline constexpr double kDeskChatTemperature = 0.5;

// The service's body: {"messages": [...]}, each message content before role.
std::string agent_sidecar_body(const std::vector<ChatMessage>& messages);

// POSTs to {base}/chat; never carries the model key.
Task<Result<std::string>> agent_sidecar_chat(Context& ctx, std::string base, std::vector<ChatMessage> messages);

Task<Result<std::string>> agent_chat(Context& ctx, std::vector<ChatMessage> messages);

}  // namespace dk
