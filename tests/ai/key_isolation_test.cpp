#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/log.hpp"
#include "support.hpp"

namespace dk {
namespace {

using test::Answer;

bool holds_key(const fakes::ReceivedRequest& request) {
  if (request.target.find(test::kKey) != std::string::npos || request.body.find(test::kKey) != std::string::npos) {
    return true;
  }
  for (const auto& [name, value] : request.headers) {
    if (value.find(test::kKey) != std::string::npos || name == "Authorization") return true;
  }
  return false;
}

// Every service on loopback, the key set: only the chat endpoint's own chat and models requests may carry it.
using KeyIsolationTest = test::AiFixture;

TEST_F(KeyIsolationTest, OnlyTheChatEndpointEverSeesTheKey) {
  fakes::HttpServer llm;  // also the Ollama server, which the model address points at
  fakes::HttpServer sidecar, kronos, backtest, hub;
  llm.on("POST", "/v1/chat/completions", test::chat_reply("fine"));
  llm.on("GET", "/v1/models", fakes::Reply::json(200, R"({"data":[{"id":"m"}]})"));
  llm.on("GET", "/api/tags", fakes::Reply::json(200, "{}"));
  llm.on("POST", "/api/pull", fakes::Reply::json(200, R"({"status":"success"})"));
  sidecar.on("POST", "/chat", fakes::Reply::json(200, R"({"reply":"side"})"));
  kronos.on("POST", "/forecast", fakes::Reply::json(200, R"({"forecast":[]})"));
  kronos.on("GET", "/health", fakes::Reply::json(200, R"({"installed":true})"));
  backtest.on("POST", "/backtest", fakes::Reply::json(200, "{}"));
  hub.on("GET", "/api/models", fakes::Reply::json(200, "[]"));

  set_key(test::kKey);
  use_llm(fmt::format("http://localhost:{}/v1/chat/completions", llm.port()));
  config_set_kronos_url(ctx, kronos.base_url());
  env.set("DRAVENKOL_BACKTEST_URL", backtest.base_url());
  env.set("DRAVENKOL_AGENT_URL", sidecar.base_url());
  change_options([&](AiOptions& o) {
    o.hub_base = hub.base_url();
    o.fetch_ohlcv = [](Context&, std::int64_t, std::int64_t, std::string) -> Task<Result<std::vector<Candle>>> {
      co_return std::vector<Candle>{{60, 1, 1, 1, 1, 1}};
    };
  });

  log::Capture capture;
  std::vector<Answer> answers = {
      call("agent_chat", R"({"messages":[{"role":"user","content":"x"}]})"),
      call("load_forecast", R"({"candles":[],"horizon":3})"),
      call("probe_kronos"),
      call("run_backtest", R"({"symbol":"ES.v.0","years":1,"back":0,"tfMin":5,"params":{}})"),
      call("search_models", R"({"query":"llama"})"),
      call("ollama_available"),
      call("pull_model", R"({"model":"m"})"),
  };
  for (const Answer& a : answers) EXPECT_TRUE(a.ok) << a.text;
  for (auto* server : {&sidecar, &kronos, &backtest, &hub}) {
    EXPECT_GT(server->request_count(), 0u);
    for (const auto& request : server->requests()) EXPECT_FALSE(holds_key(request)) << request.target;
  }
  for (const auto& request : llm.requests()) EXPECT_FALSE(holds_key(request)) << request.target;  // only Ollama so far

  // The sidecar fails: the model is asked with the key, and the key stays out of the warning.
  sidecar.on("POST", "/chat", fakes::Reply::json(500, "{}"));
  answers.push_back(call("agent_chat", R"({"messages":[]})"));
  answers.push_back(call("run_analysis", R"({"contract":"ES","context":"c"})"));
  answers.push_back(call("probe_llm"));
  for (const auto& request : sidecar.requests()) EXPECT_FALSE(holds_key(request));
  std::size_t keyed = 0;
  for (const auto& request : llm.requests()) {
    if (request.path.starts_with("/api/")) {
      EXPECT_FALSE(holds_key(request)) << request.target;
    } else {
      EXPECT_EQ(request.header("Authorization"), fmt::format("Bearer {}", test::kKey));
      ++keyed;
    }
  }
  EXPECT_EQ(keyed, 1u + 8u + 1u);

  // Failures whose texts could carry it: an endpoint that echoes the key back in a reply that does not decode,
  // a status failure, a refused connection.
  llm.on("POST", "/v1/chat/completions",
         fakes::Reply::json(200, fmt::format(R"({{"choices":"{}"}})", test::kKey)));
  answers.push_back(call("agent_chat", R"({"messages":[]})"));
  llm.on("POST", "/v1/chat/completions", fakes::Reply::json(401, fmt::format(R"({{"error":"bad key {}"}})", test::kKey)));
  answers.push_back(call("run_analysis", R"({"contract":"ES","context":"c"})"));
  use_llm(fmt::format("http://localhost:{}/v1/chat/completions/{}", test::closed_port(), "x"));
  answers.push_back(call("agent_chat", R"({"messages":[]})"));
  for (std::size_t i = answers.size() - 3; i < answers.size(); ++i) EXPECT_FALSE(answers[i].ok) << answers[i].text;

  for (const Answer& a : answers) EXPECT_EQ(a.text.find(test::kKey), std::string::npos) << a.text;
  EXPECT_EQ(capture.text().find(test::kKey), std::string::npos) << capture.text();
}

}  // namespace
}  // namespace dk
