#pragma once
// The analysis side of the model services: the multi-analyst result for the page, and the bodies exchanged with
// the forecasting and backtesting services.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/codec.hpp"
#include "records/market.hpp"

namespace dk {

struct AnalystReport {
  std::string role;
  std::string text;
};
constexpr auto describe_record(const AnalystReport*) {
  return json::record<AnalystReport>("AnalystReport", json::field("role", &AnalystReport::role),
                                     json::field("text", &AnalystReport::text));
}

// The result of one analysis run.
struct AgentDecision {
  std::string contract;
  std::vector<AnalystReport> analysts;
  std::string bull;
  std::string bear;
  std::string decision;
  std::string risk;
};
constexpr auto describe_record(const AgentDecision*) {
  using D = AgentDecision;
  return json::record<D>("AgentDecision", json::field("contract", &D::contract),
                         json::field("analysts", &D::analysts), json::field("bull", &D::bull),
                         json::field("bear", &D::bear), json::field("decision", &D::decision),
                         json::field("risk", &D::risk));
}

// The backtest body; params is the page's argument passed through (its object keys come out sorted).
struct BacktestRequest {
  std::vector<Candle> candles;
  std::vector<Candle> dollar;
  json::Value params;
};
constexpr auto describe_record(const BacktestRequest*) {
  return json::record<BacktestRequest>("BacktestRequest", json::field("candles", &BacktestRequest::candles),
                                       json::field("dollar", &BacktestRequest::dollar),
                                       json::field("params", &BacktestRequest::params));
}

// The forecast body: the bars to start from and how many to forecast.
struct ForecastRequest {
  std::vector<Candle> candles;
  std::uint32_t horizon = 0;
};
constexpr auto describe_record(const ForecastRequest*) {
  return json::record<ForecastRequest>("ForecastRequest", json::field("candles", &ForecastRequest::candles),
                                       json::field("horizon", &ForecastRequest::horizon));
}

// The forecasting service's reply; one bad bar fails it.
struct ForecastResp {
  std::vector<Candle> forecast;
};
constexpr auto describe_record(const ForecastResp*) {
  return json::record<ForecastResp>("ForecastResp", json::field("forecast", &ForecastResp::forecast));
}
inline Result<ForecastResp> json_read_forecast_resp(std::string_view body) {
  return json::read_json<ForecastResp>(body);
}

}  // namespace dk
