/*
 * Answers a desk chat. agent_chat refuses when the AI setting is off. It tries the chat service at
 * DRAVENKOL_AGENT_URL when that variable is set and not empty. On any failure of that service, it
 * logs a warning and asks the language model directly with the same messages.
 */
#include "ai/desk_chat.hpp"

#include <utility>

#include "ai/ai_http.hpp"
#include "ai/ai_options.hpp"
#include "ai/analysis.hpp"
#include "ai/llm_client.hpp"
#include "ai/service_replies.hpp"
#include "core/log.hpp"
#include "settings/config_state.hpp"

namespace dk {

std::string agent_sidecar_body(const std::vector<ChatMessage>& messages) {
  return json::Value::object({{"messages", json_chat_message_values(messages)}}).dump();
}

Task<Result<std::string>> agent_sidecar_chat(Context& ctx, std::string base, std::vector<ChatMessage> messages) {
  HttpRequest request = HttpRequest::post(base + "/chat", agent_sidecar_body(messages), "application/json");
  request.timeout = ai_options(ctx).sidecar_timeout;
  auto reply = co_await ai_send(ctx, std::move(request));
  if (!reply) co_return fail(std::move(reply.error()));
  if (auto status = reply->error_for_status(); !status) co_return fail(std::move(status.error()));
  auto value = json::Value::parse(reply->body);
  if (!value) co_return fail(reply->decode_error(value.error()));
  co_return agent_sidecar_reply(*value);
}

Task<Result<std::string>> agent_chat(Context& ctx, std::vector<ChatMessage> messages) {
  if (!config_ai_enabled(ctx)) co_return fail(std::string(kLocalAiOff));
  if (auto base = ctx.env_text("DRAVENKOL_AGENT_URL"); base && !base->empty()) {
    // messages is copied here rather than moved, because the fallback below still needs it.
    auto reply = co_await agent_sidecar_chat(ctx, strip_trailing_slashes(std::move(*base)), messages);
    if (reply) co_return std::move(*reply);
    log::warn("app_lib", "agent sidecar failed ({}); using the model directly", reply.error());
  }
  // This is reached both when no service is set and when the service failed, at the desk chat's
  // own temperature.
  co_return co_await llm_chat_messages(ctx, std::move(messages), kDeskChatTemperature);
}

}  // namespace dk
