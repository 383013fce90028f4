#pragma once
// The readers of the model services' replies that have no record of their own: the models list, the desk-chat
// service's answer, the forecasting service's health and the Ollama pull. Pure functions, apart from the HTTP
// exchange, so that they can be fuzzed alone.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "records/json_value.hpp"

namespace dk {

inline constexpr std::string_view kSidecarNoReply = "agent sidecar returned no reply";

// The "id" texts of the objects among the elements, in order; anything else is skipped.
std::vector<std::string> llm_model_ids(const std::vector<json::Value>& data);
// A models reply body: true when it is an object with a non-empty "data" array.
bool llm_models_reply_lists_any(std::string_view body);
// The ids of its "data" array; empty when the body is no JSON or has no such array.
std::vector<std::string> llm_models_reply_ids(std::string_view body);

// The "reply" text of the desk-chat service's answer, else "agent sidecar returned no reply".
Result<std::string> agent_sidecar_reply(const json::Value& reply);

// The probe's sentence for a health reply that arrived: "Sidecar returned HTTP {}" outside 200 to 299, "Sidecar
// responded oddly" for a body that is no JSON, "Connected — Kronos ready" when "installed" is true, else "Sidecar
// up, but Kronos not installed (pip install)".
std::string kronos_health_sentence(int status, std::string_view body);

// "Ollama pull failed: {}" when the reply is an object whose "error" is a text; success otherwise.
Result<void> ollama_pull_outcome(const json::Value& reply);

}  // namespace dk
