#pragma once
// The model hub's text-generation search, and the Ollama server found at the configured model address: whether it
// answers, and a model pull that waits for the download.
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/result.hpp"
#include "records/models.hpp"
#include "runtime/task.hpp"

namespace dk {

inline constexpr std::string_view kHubUserAgent = "dravenkol/0.1";

// Unreserved ASCII (letters, digits, "-._~") kept; every other byte as "%XX" in upper-case hex.
std::string hub_query_encode(std::string_view query);
// The search's path and query after the hub's base.
std::string hub_search_target(std::string_view query);
// The listing as search hits in the hub ordering (GGUF first, most downloads first).
std::vector<HubModel> hub_models_from_listing(const std::vector<HfRaw>& listing);

Task<Result<std::vector<HubModel>>> search_models(Context& ctx, std::string query);

// scheme://authority of the address; "http://localhost:11434" when it has no "://".
std::string models_ollama_base_of(std::string_view llm_url);
Task<std::string> models_ollama_base(Context& ctx);

// The pull request body: {"model": ..., "stream": false}.
std::string ollama_pull_body(std::string_view model);
Task<Result<bool>> ollama_available(Context& ctx);
Task<Result<void>> pull_model(Context& ctx, std::string model);

}  // namespace dk
