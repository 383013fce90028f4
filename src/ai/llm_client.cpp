/*
 * Sends chat requests to the configured chat-completions endpoint and reads its model list. Every
 * request passes through llm_authorize_request, which attaches the key only when the key rule and
 * the proxy rule allow it, and then turns redirects off. chat_exchange serves both chat entry
 * points and removes the key from every error text. models_body serves the probe and the list,
 * folding every failure into nothing so neither command fails.
 */
#include "ai/llm_client.hpp"

#include <utility>

#include "ai/ai_http.hpp"
#include "ai/ai_options.hpp"
#include "ai/llm_key_rule.hpp"
#include "ai/proxy_rule.hpp"
#include "ai/service_replies.hpp"
#include "core/log.hpp"
#include "net/url_text.hpp"
#include "settings/config_state.hpp"

namespace dk {
namespace {

// POSTs a chat body to the configured address and reads the first choice's content.
Task<Result<std::string>> chat_exchange(Context& ctx, std::string body) {
  const auto timeout = ai_options(ctx).chat_timeout;
  HttpRequest request = HttpRequest::post(co_await config_llm_url(ctx), std::move(body), "application/json");
  request.timeout = timeout;
  request = co_await llm_authorize_request(ctx, std::move(request));
  // The key is read here only to remove it from the error texts below.
  const std::optional<std::string> key = config_llm_key(ctx);
  auto reply = co_await ai_send(ctx, std::move(request));
  if (!reply) co_return fail(redact_secret(std::move(reply.error()), key));
  if (auto status = reply->error_for_status(); !status) co_return fail(redact_secret(std::move(status.error()), key));
  auto parsed = json_read_chat_resp(reply->body);
  if (!parsed) co_return fail(redact_secret(reply->decode_error(parsed.error()), key));
  // A well-formed reply with no choices still fails, with the fixed text.
  if (parsed->choices.empty()) co_return fail(std::string(kEmptyLlmResponse));
  co_return std::move(parsed->choices.front().message.content);
}

// GETs the models address; nothing on any failure or a status outside 200 to 299.
Task<std::optional<std::string>> models_body(Context& ctx, std::chrono::milliseconds timeout) {
  HttpRequest request = HttpRequest::get(co_await llm_models_url(ctx));
  request.timeout = timeout;
  request = co_await llm_authorize_request(ctx, std::move(request));
  auto reply = co_await ai_send(ctx, std::move(request));
  // Transport failures and non-2xx statuses both become nullopt, so callers cannot tell them
  // apart.
  if (!reply || !reply->is_success()) co_return std::nullopt;
  co_return std::move(reply->body);
}

}  // namespace

Task<HttpRequest> llm_authorize_request(Context& ctx, HttpRequest request) {
  // Redirects get the usual limit first, so every early return below leaves a request without the
  // key that may still follow them.
  request.max_redirects = kUsualMaxRedirects;
  const std::optional<std::string> key = config_llm_key(ctx);
  if (!key) co_return request;
  const std::string configured = co_await config_llm_url(ctx);
  // Both the configured address and the request's own address are checked: a request to the models
  // address passes only when it reaches the same scheme, host and port.
  if (!llm_endpoint_accepts_key(configured) || !llm_same_endpoint(configured, request.url)) co_return request;
  // Over plain http, a proxy from the environment would see the header, so the key is withheld and
  // a warning is logged.
  if (plain_http_goes_through_proxy(ctx, request.url)) {
    log::warn("ai", "the model key is not sent to {}: plain http would pass the proxy from the environment",
              url_for_display(request.url));
    co_return request;
  }
  request.headers.set("Authorization", "Bearer " + *key);
  // With the key attached, a redirect could carry it to another host, so none are followed.
  request.max_redirects = 0;
  co_return request;
}

std::string llm_chat_body(const std::vector<ChatMessage>& messages, std::string_view model, double temperature) {
  return json::Value::object({{"messages", json_chat_message_values(messages)},
                              {"model", std::string(model)},
                              {"stream", false},
                              {"temperature", temperature}})
      .dump();
}

Task<Result<std::string>> llm_chat_completion(Context& ctx, std::string system, std::string user) {
  const std::vector<ChatMessage> messages = {{"system", std::move(system)}, {"user", std::move(user)}};
  co_return co_await chat_exchange(ctx, llm_chat_body(messages, config_llm_model(ctx), kChatTemperature));
}

Task<Result<std::string>> llm_chat_messages(Context& ctx, std::vector<ChatMessage> messages, double temperature) {
  co_return co_await chat_exchange(ctx, llm_chat_body(messages, config_llm_model(ctx), temperature));
}

std::string llm_models_url_of(std::string_view chat_url) {
  constexpr std::string_view kChat = "/chat/completions";
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = chat_url.find(kChat); at != std::string_view::npos; at = chat_url.find(kChat, from)) {
    out.append(chat_url.substr(from, at - from));
    out.append("/models");
    from = at + kChat.size();
  }
  out.append(chat_url.substr(from));
  return out;
}

Task<std::string> llm_models_url(Context& ctx) { co_return llm_models_url_of(co_await config_llm_url(ctx)); }

Task<Result<bool>> probe_llm(Context& ctx) {
  auto body = co_await models_body(ctx, ai_options(ctx).probe_timeout);
  // The result is false on no reply, a failed status, or a listing that names no model; it is
  // never an error.
  co_return body && llm_models_reply_lists_any(*body);
}

Task<Result<std::vector<std::string>>> list_models(Context& ctx) {
  auto body = co_await models_body(ctx, ai_options(ctx).list_timeout);
  // Any failure yields an empty list rather than an error.
  if (!body) co_return std::vector<std::string>{};
  co_return llm_models_reply_ids(*body);
}

}  // namespace dk
