#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ai/model_hub.hpp"
#include "support.hpp"

namespace dk {
namespace {

using test::error;
using test::ok;
using test::Answer;

struct ModelHubTest : test::AiFixture {
  ModelHubTest() {
    change_options([this](AiOptions& o) { o.hub_base = hub.base_url(); });
  }
  fakes::HttpServer hub;
};

TEST_F(ModelHubTest, QueryEncodingAndTheRequest) {
  hub.on("GET", "/api/models", fakes::Reply::json(200, "[]"));
  const std::pair<const char*, const char*> cases[] = {
      {"llama 3", "llama%203"},
      {"qwen/coder", "qwen%2Fcoder"},
      {" a-b.c_d~e ", "%20a-b.c_d~e%20"},
      {"caf\u00e9+&=?", "caf%C3%A9%2B%26%3D%3F"},
  };
  for (const auto& [query, encoded] : cases) {
    EXPECT_EQ(call("search_models", json::Value::object({{"query", query}}).dump()), ok("[]")) << query;
    const auto request = hub.requests().back();
    EXPECT_EQ(request.target,
              fmt::format("/api/models?search={}&pipeline_tag=text-generation&sort=downloads&direction=-1&limit=25",
                          encoded));
    EXPECT_EQ(request.header("User-Agent"), "dravenkol/0.1");
  }
}

TEST_F(ModelHubTest, BlankQueryAsksNothing) {
  for (const char* blank : {"", "   ", "\t\n", "\u3000"}) {
    EXPECT_EQ(call("search_models", json::Value::object({{"query", blank}}).dump()), ok("[]")) << blank;
  }
  EXPECT_EQ(hub.request_count(), 0u);
}

TEST_F(ModelHubTest, GgufFirstThenMostDownloads) {
  hub.on("GET", "/api/models",
         fakes::Reply::json(200, R"([{"id":"big","downloads":1000000,"likes":9,"tags":["text-generation"]},)"
                                 R"({"id":"small-gguf","downloads":10,"tags":["gguf","GGUF"]},)"
                                 R"({"id":"bare"},)"
                                 R"({"id":"tie-gguf","downloads":10,"likes":1,"tags":["gguf"],"siblings":[{"rfilename":"a.gguf"}]}])"));
  EXPECT_EQ(call("search_models", R"({"query":"x"})"),
            ok(R"([{"id":"small-gguf","downloads":10,"likes":0,"gguf":true},)"
               R"({"id":"tie-gguf","downloads":10,"likes":1,"gguf":true},)"
               R"({"id":"big","downloads":1000000,"likes":9,"gguf":false},)"
               R"({"id":"bare","downloads":0,"likes":0,"gguf":false}])"));
}

TEST_F(ModelHubTest, SearchFailures) {
  const std::string url = hub.url("/api/models");
  hub.on("GET", "/api/models", fakes::Reply::json(429, "[]"));
  EXPECT_EQ(call("search_models", R"({"query":"x"})"),
            error(fmt::format("HTTP status client error (429 Too Many Requests) for url ({})", url)));
  hub.on("GET", "/api/models", fakes::Reply::json(200, R"({"error":"x"})"));
  const Answer odd = call("search_models", R"({"query":"x"})");
  EXPECT_FALSE(odd.ok);
  EXPECT_TRUE(odd.text.starts_with("error decoding response body: ")) << odd.text;
  EXPECT_FALSE(call("search_models", R"({"query":5})").ok);
}

TEST(OllamaBase, DerivedFromTheModelAddress) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://localhost:11434/v1/chat/completions", "http://localhost:11434"},
      {"http://localhost:8767/v1/chat/completions", "http://localhost:8767"},
      {"http://127.0.0.1:11434/v1/chat/completions", "http://127.0.0.1:11434"},
      {"https://user:pw@host:1/x", "https://user:pw@host:1"},
      {"http://host", "http://host"},
      {"localhost:11434", "http://localhost:11434"},
      {"", "http://localhost:11434"},
  };
  for (const auto& [url, base] : cases) EXPECT_EQ(models_ollama_base_of(url), base) << url;
}

TEST_F(ModelHubTest, OllamaAvailableAsksTags) {
  fakes::HttpServer ollama;
  use_llm(ollama.url("/v1/chat/completions"));
  ollama.on("GET", "/api/tags", fakes::Reply::text(200, "anything"));
  EXPECT_EQ(call("ollama_available"), ok("true"));
  EXPECT_EQ(ollama.requests().back().target, "/api/tags");
  ollama.on("GET", "/api/tags", fakes::Reply::json(404, "{}"));
  EXPECT_EQ(call("ollama_available"), ok("false"));
  use_llm(fmt::format("http://127.0.0.1:{}/v1/chat/completions", test::closed_port()));
  EXPECT_EQ(call("ollama_available"), ok("false"));
}

TEST_F(ModelHubTest, PullBodyAndReplies) {
  fakes::HttpServer ollama;
  use_llm(ollama.url("/v1/chat/completions"));
  const std::string url = ollama.url("/api/pull");
  const std::pair<fakes::Reply, Answer> cases[] = {
      {fakes::Reply::json(200, R"({"status":"success"})"), ok("null")},
      {fakes::Reply::json(200, R"({"error":5})"), ok("null")},
      {fakes::Reply::json(200, R"("done")"), ok("null")},
      {fakes::Reply::json(200, R"({"error":"pull model manifest: file does not exist"})"),
       error("Ollama pull failed: pull model manifest: file does not exist")},
      {fakes::Reply::json(500, R"({"error":"boom"})"),
       error(fmt::format("HTTP status server error (500 Internal Server Error) for url ({})", url))},
  };
  for (const auto& [reply, expected] : cases) {
    ollama.on("POST", "/api/pull", reply);
    EXPECT_EQ(call("pull_model", R"({"model":"llama3.2:3b"})"), expected) << reply.body;
  }
  EXPECT_EQ(ollama.requests().front().body, test::golden("pull.json"));
  EXPECT_EQ(ollama.requests().front().header("User-Agent"), std::nullopt);
  fakes::Reply trickled = fakes::Reply::json(200, R"({"status":"success","digest":"sha256:0123456789abcdef"})");
  trickled.trickle_bytes = 5;
  trickled.trickle_interval = std::chrono::milliseconds(3);
  ollama.on("POST", "/api/pull", trickled);
  EXPECT_EQ(call("pull_model", R"({"model":"m"})"), ok("null"));
  ollama.on("POST", "/api/pull", fakes::Reply::text(200, "streaming?"));
  const Answer odd = call("pull_model", R"({"model":"m"})");
  EXPECT_FALSE(odd.ok);
  EXPECT_TRUE(odd.text.starts_with("error decoding response body: ")) << odd.text;
}

}  // namespace
}  // namespace dk
