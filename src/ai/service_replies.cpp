/*
 * Reads model-service replies into ids, a yes or no, a text, a status sentence or a failure. Each
 * reader looks up its own fields and treats a missing field, or one of the wrong kind, as absent
 * rather than as an error.
 */
#include "ai/service_replies.hpp"

#include <fmt/format.h>

namespace dk {

std::vector<std::string> llm_model_ids(const std::vector<json::Value>& data) {
  std::vector<std::string> ids;
  for (const json::Value& item : data) {
    const json::Value* id = item.find("id");
    // An element whose "id" is missing or not a text, such as a number, is skipped, so the list
    // can be shorter than the array.
    if (id != nullptr && id->kind() == json::Kind::String) ids.push_back(id->as_string());
  }
  return ids;
}

bool llm_models_reply_lists_any(std::string_view body) {
  auto value = json::Value::parse(body);
  // A body that does not parse gives false, the same answer as an empty "data" array.
  if (!value) return false;
  const json::Value* data = value->find("data");
  return data != nullptr && data->kind() == json::Kind::Array && !data->as_array().empty();
}

std::vector<std::string> llm_models_reply_ids(std::string_view body) {
  auto value = json::Value::parse(body);
  if (!value) return {};
  const json::Value* data = value->find("data");
  if (data == nullptr || data->kind() != json::Kind::Array) return {};
  return llm_model_ids(data->as_array());
}

Result<std::string> agent_sidecar_reply(const json::Value& reply) {
  const json::Value* text = reply.find("reply");
  if (text == nullptr || text->kind() != json::Kind::String) return fail(std::string(kSidecarNoReply));
  return text->as_string();
}

std::string kronos_health_sentence(int status, std::string_view body) {
  // Status is checked before the body, so a 503 with a valid JSON body still gives "Sidecar
  // returned HTTP 503".
  if (status < 200 || status > 299) return fmt::format("Sidecar returned HTTP {}", status);
  auto value = json::Value::parse(body);
  if (!value) return "Sidecar responded oddly";
  const json::Value* installed = value->find("installed");
  // Only a JSON true counts; "installed": "yes" or 1 gives the not-installed sentence.
  if (installed != nullptr && installed->kind() == json::Kind::Bool && installed->as_bool()) {
    return "Connected \u2014 Kronos ready";
  }
  return "Sidecar up, but Kronos not installed (pip install)";
}

Result<void> ollama_pull_outcome(const json::Value& reply) {
  const json::Value* error = reply.find("error");
  // An "error" of another kind, such as an object, counts as success.
  if (error != nullptr && error->kind() == json::Kind::String) {
    return fail(fmt::format("Ollama pull failed: {}", error->as_string()));
  }
  return {};
}

}  // namespace dk
