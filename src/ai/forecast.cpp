/*
 * Talks to the forecasting service at the configured address. load_forecast posts the bars and the
 * horizon and returns the forecast bars from the reply, failing on transport, status or decoding
 * errors. probe_kronos asks /health and always yields a sentence, turning an unreachable service
 * into one of two fixed messages.
 */
#include "ai/forecast.hpp"

#include <utility>

#include "ai/ai_http.hpp"
#include "ai/ai_options.hpp"
#include "ai/service_replies.hpp"
#include "records/analysis.hpp"
#include "settings/config_state.hpp"

namespace dk {

std::string kronos_base_url(Context& ctx) { return strip_trailing_slashes(config_kronos_url(ctx)); }

Task<Result<std::vector<Candle>>> load_forecast(Context& ctx, std::vector<Candle> candles, std::uint32_t horizon) {
  // The request body takes the bars by move, so the parameter's vector is consumed.
  ForecastRequest body{std::move(candles), horizon};
  HttpRequest request = HttpRequest::post(kronos_base_url(ctx) + "/forecast", json::to_json(body), "application/json");
  request.timeout = ai_options(ctx).forecast_timeout;
  auto reply = co_await ai_send(ctx, std::move(request));
  if (!reply) co_return fail(std::move(reply.error()));
  if (auto status = reply->error_for_status(); !status) co_return fail(std::move(status.error()));
  auto parsed = json_read_forecast_resp(reply->body);
  if (!parsed) co_return fail(reply->decode_error(parsed.error()));
  co_return std::move(parsed->forecast);
}

Task<Result<std::string>> probe_kronos(Context& ctx) {
  HttpRequest request = HttpRequest::get(kronos_base_url(ctx) + "/health");
  request.timeout = ai_options(ctx).health_timeout;
  auto reply = co_await ai_send(ctx, std::move(request));
  if (!reply) {
    // The HTTP client's own words for an expired limit.
    if (reply.error().starts_with("request timed out")) co_return std::string("Timed out reaching the Kronos sidecar");
    co_return std::string("No Kronos sidecar (start agent/kronos_server.py)");
  }
  // A reply with any status, error statuses included, is handed to kronos_health_sentence to word.
  co_return kronos_health_sentence(reply->status, reply->body);
}

}  // namespace dk
