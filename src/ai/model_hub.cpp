/*
 * Searches the model hub and drives an Ollama server. search_models sends the query to the hub's
 * model listing, filtered to text generation and sorted by downloads. Each raw entry becomes a row
 * marked by whether it carries the gguf tag, and the rows are then put in the hub ordering. The
 * Ollama calls take the server's base from the configured model address. ollama_available only
 * checks that /api/tags answers with success, and pull_model posts a non-streaming pull and reads
 * the outcome from the JSON reply.
 */
#include "ai/model_hub.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "ai/ai_http.hpp"
#include "ai/ai_options.hpp"
#include "ai/service_replies.hpp"
#include "core/text.hpp"
#include "net/http_client.hpp"
#include "records/orderings.hpp"
#include "settings/config_state.hpp"

namespace dk {

std::string hub_query_encode(std::string_view query) { return percent_encode(query); }

std::string hub_search_target(std::string_view query) {
  // Percent-encoding keeps spaces or ampersands in the query from breaking the query string; the
  // hub is asked for at most 25 results.
  return fmt::format("/api/models?search={}&pipeline_tag=text-generation&sort=downloads&direction=-1&limit=25",
                     hub_query_encode(query));
}

std::vector<HubModel> hub_models_from_listing(const std::vector<HfRaw>& listing) {
  std::vector<HubModel> rows;
  rows.reserve(listing.size());
  for (const HfRaw& raw : listing) {
    // The tag match is exact and case-sensitive.
    const bool gguf = std::find(raw.tags.begin(), raw.tags.end(), "gguf") != raw.tags.end();
    rows.push_back({raw.id, raw.downloads, raw.likes, gguf});
  }
  sort_hub_models(rows);
  return rows;
}

Task<Result<std::vector<HubModel>>> search_models(Context& ctx, std::string query) {
  // A blank query returns no rows without contacting the hub.
  if (trim_white_space(query).empty()) co_return std::vector<HubModel>{};
  const AiOptions options = ai_options(ctx);
  HttpRequest request = HttpRequest::get(options.hub_base + hub_search_target(query));
  request.user_agent = std::string(kHubUserAgent);
  request.timeout = options.hub_timeout;
  auto reply = co_await ai_send(ctx, std::move(request));
  if (!reply) co_return fail(std::move(reply.error()));
  if (auto status = reply->error_for_status(); !status) co_return fail(std::move(status.error()));
  auto listing = json_read_hf_raw_list(reply->body);
  if (!listing) co_return fail(reply->decode_error(listing.error()));
  co_return hub_models_from_listing(*listing);
}

std::string models_ollama_base_of(std::string_view llm_url) {
  const std::size_t sep = llm_url.find("://");
  if (sep == std::string_view::npos) return "http://localhost:11434";
  const std::string_view rest = llm_url.substr(sep + 3);
  return fmt::format("{}://{}", llm_url.substr(0, sep), rest.substr(0, rest.find('/')));
}

Task<std::string> models_ollama_base(Context& ctx) { co_return models_ollama_base_of(co_await config_llm_url(ctx)); }

std::string ollama_pull_body(std::string_view model) {
  return json::Value::object({{"model", std::string(model)}, {"stream", false}}).dump();
}

Task<Result<bool>> ollama_available(Context& ctx) {
  HttpRequest request = HttpRequest::get(co_await models_ollama_base(ctx) + "/api/tags");
  request.timeout = ai_options(ctx).ollama_tags_timeout;
  auto reply = co_await ai_send(ctx, std::move(request));
  // Any send failure or non-2xx status gives false, never an error.
  co_return reply && reply->is_success();
}

Task<Result<void>> pull_model(Context& ctx, std::string model) {
  HttpRequest request =
      HttpRequest::post(co_await models_ollama_base(ctx) + "/api/pull", ollama_pull_body(model), "application/json");
  request.timeout = ai_options(ctx).pull_timeout;
  auto reply = co_await ai_send(ctx, std::move(request));
  if (!reply) co_return fail(std::move(reply.error()));
  if (auto status = reply->error_for_status(); !status) co_return fail(std::move(status.error()));
  auto value = json::Value::parse(reply->body);
  if (!value) co_return fail(reply->decode_error(value.error()));
  // The pull's JSON reply decides success or failure through ollama_pull_outcome.
  co_return ollama_pull_outcome(*value);
}

}  // namespace dk
