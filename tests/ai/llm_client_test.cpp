#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ai/llm_client.hpp"
#include "runtime/runtime.hpp"
#include "support.hpp"

namespace dk {
namespace {

using test::error;
using test::ok;
using test::Answer;
using LlmClientTest = test::AiFixture;

fakes::HttpServer::Options bound_to(std::string address) {
  fakes::HttpServer::Options options;
  options.bind_address = std::move(address);
  return options;
}

void serve_llm(fakes::HttpServer& server) {
  server.on("POST", "/v1/chat/completions", test::chat_reply("hi"));
  server.on("GET", "/v1/models", fakes::Reply::json(200, R"({"object":"list","data":[{"id":"m1"},{"id":"m2"}]})"));
}

// Chat, probe and list to each address; every request carries exactly the expected authorization.
void expect_authorization(test::AiFixture& t, fakes::HttpServer& server, const std::string& chat_url,
                          const std::optional<std::string>& expected) {
  t.use_llm(chat_url);
  const std::size_t before = server.request_count();
  EXPECT_EQ(t.call("agent_chat", R"({"messages":[{"role":"user","content":"x"}]})"), ok(R"("hi")")) << chat_url;
  EXPECT_EQ(t.call("probe_llm"), ok("true")) << chat_url;
  EXPECT_EQ(t.call("list_models"), ok(R"(["m1","m2"])")) << chat_url;
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), before + 3) << chat_url;
  for (std::size_t i = before; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].header("Authorization"), expected) << chat_url << " " << requests[i].target;
  }
  EXPECT_EQ(requests[before + 1].path, "/v1/models");
}

TEST_F(LlmClientTest, KeyGoesToLoopbackHostsOnly) {
  fakes::HttpServer v4;
  fakes::HttpServer v6(bound_to("::1"));
  fakes::HttpServer other(bound_to("127.0.0.2"));
  for (auto* server : {&v4, &v6, &other}) serve_llm(*server);
  set_key(test::kKey);
  const std::string bearer = fmt::format("Bearer {}", test::kKey);
  expect_authorization(*this, v4, fmt::format("http://localhost:{}/v1/chat/completions", v4.port()), bearer);
  expect_authorization(*this, v4, fmt::format("http://127.0.0.1:{}/v1/chat/completions", v4.port()), bearer);
  expect_authorization(*this, v6, fmt::format("http://[::1]:{}/v1/chat/completions", v6.port()), bearer);
  expect_authorization(*this, other, fmt::format("http://127.0.0.2:{}/v1/chat/completions", other.port()),
                       std::nullopt);
}

TEST_F(LlmClientTest, NoKeyNoHeader) {
  fakes::HttpServer server;
  serve_llm(server);
  expect_authorization(*this, server, fmt::format("http://localhost:{}/v1/chat/completions", server.port()),
                       std::nullopt);
}

TEST_F(LlmClientTest, KeyedRequestFollowsNoRedirect) {
  fakes::HttpServer elsewhere;
  serve_llm(elsewhere);
  fakes::HttpServer keyed;
  keyed.on("POST", "/v1/chat/completions", fakes::Reply::redirect(307, elsewhere.url("/v1/chat/completions")));
  keyed.on("GET", "/v1/models", fakes::Reply::redirect(307, elsewhere.url("/v1/models")));
  set_key(test::kKey);
  use_llm(fmt::format("http://localhost:{}/v1/chat/completions", keyed.port()));
  const Answer chat = call("agent_chat", R"({"messages":[]})");
  EXPECT_FALSE(chat.ok);
  EXPECT_TRUE(chat.text.starts_with("error decoding response body")) << chat.text;
  EXPECT_EQ(call("probe_llm"), ok("false"));
  EXPECT_EQ(call("list_models"), ok("[]"));
  EXPECT_EQ(keyed.request_count(), 3u);
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST_F(LlmClientTest, RequestWithoutKeyFollowsRedirects) {
  fakes::HttpServer elsewhere;
  serve_llm(elsewhere);
  fakes::HttpServer first;
  first.on("GET", "/v1/models", fakes::Reply::redirect(307, elsewhere.url("/v1/models")));
  use_llm(fmt::format("http://localhost:{}/v1/chat/completions", first.port()));
  EXPECT_EQ(call("list_models"), ok(R"(["m1","m2"])"));
}

TEST_F(LlmClientTest, ChatRepliesAndFailures) {
  fakes::HttpServer server;
  use_llm(server.url("/v1/chat/completions"));
  const std::string url = server.url("/v1/chat/completions");
  struct Case {
    fakes::Reply reply;
    Answer expected;
  };
  const Case cases[] = {
      {test::chat_reply("  spaced \n"), ok(R"("  spaced \n")")},
      {test::chat_reply(""), ok(R"("")")},
      {fakes::Reply::json(200, R"({"choices":[]})"), error("empty LLM response")},
      {fakes::Reply::json(200, R"({"id":"x"})"), error("error decoding response body: missing field `choices` at line 1 column 10")},
      {fakes::Reply::json(200, R"({"choices":[{"message":{"content":null}}]})"),
       error("error decoding response body: invalid type: null, expected a string at line 1 column 38")},
      {test::chat_reply("ok", 401),
       error(fmt::format("HTTP status client error (401 Unauthorized) for url ({})", url))},
      {test::chat_reply("ok", 500),
       error(fmt::format("HTTP status server error (500 Internal Server Error) for url ({})", url))},
  };
  for (const auto& c : cases) {
    server.on("POST", "/v1/chat/completions", c.reply);
    EXPECT_EQ(call("agent_chat", R"({"messages":[]})"), c.expected) << c.reply.body;
  }
  // Trickled in small pieces, the whole body still reads.
  fakes::Reply slow = test::chat_reply("piece by piece");
  slow.trickle_bytes = 7;
  slow.trickle_interval = std::chrono::milliseconds(2);
  server.on("POST", "/v1/chat/completions", slow);
  EXPECT_EQ(call("agent_chat", R"({"messages":[]})"), ok(R"("piece by piece")"));
}

TEST_F(LlmClientTest, ChatTimesOutUnderTheInjectedLimit) {
  fakes::HttpServer server;
  fakes::Reply hang;
  hang.hang = true;
  server.on("POST", "/v1/chat/completions", hang);
  use_llm(server.url("/v1/chat/completions"));
  change_options([](AiOptions& o) { o.chat_timeout = std::chrono::milliseconds(200); });
  const Answer answer = call("agent_chat", R"({"messages":[]})");
  EXPECT_EQ(answer, error(fmt::format("request timed out after 200 ms for url ({})", server.url("/v1/chat/completions"))));
}

TEST_F(LlmClientTest, ProbeAndListReplies) {
  fakes::HttpServer server;
  use_llm(server.url("/v1/chat/completions"));
  struct Case {
    fakes::Reply reply;
    const char* probe;
    const char* list;
  };
  const Case cases[] = {
      {fakes::Reply::json(200, R"({"object":"list","data":[{"id":"m"}]})"), "true", R"(["m"])"},
      {fakes::Reply::json(200, R"({"data":[{"id":"a"},{"id":5},"b",{"name":"c"},{"id":"a"},{"id":null}]})"), "true",
       R"(["a","a"])"},
      {fakes::Reply::json(200, R"({"data":[]})"), "false", "[]"},
      {fakes::Reply::json(200, R"({"models":[{"id":"m"}]})"), "false", "[]"},
      {fakes::Reply::json(200, R"([{"id":"m"}])"), "false", "[]"},
      {fakes::Reply::json(200, R"({"data":{"id":"m"}})"), "false", "[]"},
      {fakes::Reply::text(200, "not json"), "false", "[]"},
      {fakes::Reply::json(404, R"({"data":[{"id":"m"}]})"), "false", "[]"},
  };
  for (const auto& c : cases) {
    server.on("GET", "/v1/models", c.reply);
    EXPECT_EQ(call("probe_llm"), ok(c.probe)) << c.reply.body;
    EXPECT_EQ(call("list_models"), ok(c.list)) << c.reply.body;
  }
}

TEST_F(LlmClientTest, ProbeAndListNeverFail) {
  use_llm(fmt::format("http://127.0.0.1:{}/v1/chat/completions", test::closed_port()));
  EXPECT_EQ(call("probe_llm"), ok("false"));
  EXPECT_EQ(call("list_models"), ok("[]"));
  fakes::HttpServer server;
  fakes::Reply hang;
  hang.hang = true;
  server.on("GET", "/v1/models", hang);
  use_llm(server.url("/v1/chat/completions"));
  change_options([](AiOptions& o) { o.probe_timeout = o.list_timeout = std::chrono::milliseconds(100); });
  EXPECT_EQ(call("probe_llm"), ok("false"));
  EXPECT_EQ(call("list_models"), ok("[]"));
}

TEST_F(LlmClientTest, KeyOnlyForRequestsToTheConfiguredEndpoint) {
  set_key(test::kKey);
  use_llm("http://localhost:8767/v1/chat/completions");
  const std::pair<const char*, bool> cases[] = {
      {"http://localhost:8767/v1/models", true},
      {"http://LOCALHOST:8767/v1/chat/completions", true},
      {"http://localhost:8768/v1/models", false},
      {"http://127.0.0.1:8767/v1/models", false},
      {"https://localhost:8767/v1/models", false},
      {"http://localhost:8767\\@evil.test/v1/models", false},
  };
  for (const auto& [url, keyed] : cases) {
    HttpRequest request = block_on(llm_authorize_request(ctx, HttpRequest::get(url)));
    EXPECT_EQ(request.headers.contains("Authorization"), keyed) << url;
    EXPECT_EQ(request.max_redirects, keyed ? 0 : kUsualMaxRedirects) << url;
  }
}

TEST(LlmModelsUrl, EveryChatPieceBecomesModels) {
  EXPECT_EQ(llm_models_url_of("http://localhost:8767/v1/chat/completions"), "http://localhost:8767/v1/models");
  EXPECT_EQ(llm_models_url_of("http://h/chat/completions/x/chat/completions"), "http://h/models/x/models");
  EXPECT_EQ(llm_models_url_of("http://h/v1/generate"), "http://h/v1/generate");
}

TEST_F(LlmClientTest, AddressWithoutChatPieceIsAskedUnchanged) {
  fakes::HttpServer server;
  server.on("GET", "/api/generate", fakes::Reply::json(200, R"({"data":[{"id":"g"}]})"));
  use_llm(server.url("/api/generate"));
  EXPECT_EQ(call("list_models"), ok(R"(["g"])"));
}

}  // namespace
}  // namespace dk
