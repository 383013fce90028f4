#pragma once
// The OpenAI-compatible chat client: the key applied to a request, one chat completion (system and user text, or a
// whole message list), the models address, and the page's probe and model list.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/result.hpp"
#include "net/http_client.hpp"
#include "records/chat.hpp"
#include "runtime/task.hpp"

namespace dk {

inline constexpr double kChatTemperature = 0.4;
inline constexpr std::string_view kEmptyLlmResponse = "empty LLM response";

// Adds "Authorization: Bearer {key}" when a key is set, the configured chat address may receive it, the request
// goes to that same endpoint, and no proxy from the environment would read it on the way (plain http); such a
// request follows no redirect. Any other request is returned without the header and follows redirects.
Task<HttpRequest> llm_authorize_request(Context& ctx, HttpRequest request);

// The chat request body: {"messages", "model", "stream": false, "temperature"}, each message content before role.
std::string llm_chat_body(const std::vector<ChatMessage>& messages, std::string_view model, double temperature);

// The first choice's content exactly as received, or the failure's text ("empty LLM response", the HTTP client's
// transport, status or decoding text).
Task<Result<std::string>> llm_chat_completion(Context& ctx, std::string system, std::string user);
// The same over a whole message list, sent unchanged, at the caller's temperature (the desk chat's 0.5, the news
// relevance call's own).
Task<Result<std::string>> llm_chat_messages(Context& ctx, std::vector<ChatMessage> messages, double temperature);

// The chat address with every "/chat/completions" replaced by "/models".
std::string llm_models_url_of(std::string_view chat_url);
Task<std::string> llm_models_url(Context& ctx);

// The page's commands; neither fails.
Task<Result<bool>> probe_llm(Context& ctx);
Task<Result<std::vector<std::string>>> list_models(Context& ctx);

}  // namespace dk
