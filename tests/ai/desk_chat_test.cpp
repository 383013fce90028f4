/*
 * Drives agent_chat, which tries a sidecar chat service named by DRAVENKOL_AGENT_URL before asking
 * the language model. With the variable unset or empty, only the model is asked. A usable sidecar
 * reply is returned and the model is skipped. A sidecar failure is logged as a warning, and the
 * model answers instead. AI switched off and malformed message lists send nothing to either.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ai/desk_chat.hpp"
#include "core/log.hpp"
#include "support.hpp"

namespace dk {
namespace {

using test::error;
using test::ok;
using test::Answer;

// The page's conversation as the golden files have it.
constexpr std::string_view kMessages =
    R"({"messages":[{"role":"user","content":"What moves ES today?"},)"
    R"({"role":"assistant","content":" Payrolls \u2014 at 8:30. "},{"role":"user","content":"And \"CPI\"?\n"}]})";

struct DeskChatTest : test::AiFixture {
  DeskChatTest() {
    // The model's reply keeps its padding, and the command returns it untrimmed.
    model.on("POST", "/v1/chat/completions", test::chat_reply("  from the model  "));
    use_llm(model.url("/v1/chat/completions"));
  }
  fakes::HttpServer model;
  fakes::HttpServer sidecar;
};

TEST_F(DeskChatTest, WithoutServiceTheModelIsAskedAtTemperatureHalf) {
  log::Capture capture;
  EXPECT_EQ(call("agent_chat", kMessages), ok(R"("  from the model  ")"));
  ASSERT_EQ(model.request_count(), 1u);
  EXPECT_EQ(model.requests()[0].body, test::golden("desk_chat_model.json"));
  // An empty URL counts as no sidecar: the model answers again, and no sidecar warning is logged.
  env.set("DRAVENKOL_AGENT_URL", "");
  EXPECT_EQ(call("agent_chat", kMessages), ok(R"("  from the model  ")"));
  EXPECT_EQ(capture.text().find("agent sidecar"), std::string::npos);
}

TEST_F(DeskChatTest, ServiceAnswersAndTheModelIsNotAsked) {
  sidecar.on("POST", "/chat", fakes::Reply::json(200, R"({"reply":"","extra":1})"));
  // Even with a trailing "//", the request reaches "/chat". An empty reply string is still a valid
  // answer.
  env.set("DRAVENKOL_AGENT_URL", sidecar.base_url() + "//");
  EXPECT_EQ(call("agent_chat", kMessages), ok(R"("")"));
  ASSERT_EQ(sidecar.request_count(), 1u);
  EXPECT_EQ(sidecar.requests()[0].target, "/chat");
  EXPECT_EQ(sidecar.requests()[0].body, test::golden("desk_chat_sidecar.json"));
  EXPECT_EQ(model.request_count(), 0u);
}

TEST_F(DeskChatTest, ServiceFailuresFallBackWithAWarning) {
  env.set("DRAVENKOL_AGENT_URL", sidecar.base_url() + "/");
  const std::string chat_url = sidecar.url("/chat");
  struct Case {
    fakes::Reply reply;
    std::string reason;
  };
  // A non-string reply, an absent reply key and a non-object body all read as no reply. A 503
  // gives the status text with the chat URL, and a non-JSON body gives a decoding error. Every
  // case must log the warning and still return the model's answer, so the model gets one request
  // per case.
  const Case cases[] = {
      {fakes::Reply::json(200, R"({"reply":5})"), "agent sidecar returned no reply"},
      {fakes::Reply::json(200, R"({"text":"hi"})"), "agent sidecar returned no reply"},
      {fakes::Reply::json(200, R"(["reply"])"), "agent sidecar returned no reply"},
      {fakes::Reply::json(503, R"({"reply":"busy"})"),
       fmt::format("HTTP status server error (503 Service Unavailable) for url ({})", chat_url)},
      {fakes::Reply::text(200, "<html>"), "error decoding response body: "},
  };
  for (const auto& c : cases) {
    sidecar.on("POST", "/chat", c.reply);
    log::Capture capture;
    EXPECT_EQ(call("agent_chat", kMessages), ok(R"("  from the model  ")")) << c.reply.body;
    const std::string logged = capture.text();
    EXPECT_NE(logged.find("[app_lib][WARN] agent sidecar failed (" + c.reason), std::string::npos) << logged;
    EXPECT_NE(logged.find("); using the model directly"), std::string::npos) << logged;
  }
  EXPECT_EQ(model.request_count(), std::size(cases));
}

TEST_F(DeskChatTest, UnreachableServiceThenModelFailureIsTheError) {
  env.set("DRAVENKOL_AGENT_URL", fmt::format("http://127.0.0.1:{}", test::closed_port()));
  model.on("POST", "/v1/chat/completions", fakes::Reply::json(200, R"({"choices":[]})"));
  // With the sidecar unreachable, the model's own failure becomes the command's error.
  EXPECT_EQ(call("agent_chat", kMessages), error("empty LLM response"));
}

TEST_F(DeskChatTest, AiOffSendsNothingAnywhere) {
  env.set("DRAVENKOL_AGENT_URL", sidecar.base_url());
  config_set_ai_enabled(ctx, false);
  EXPECT_EQ(call("agent_chat", kMessages), error("Local AI is off"));
  EXPECT_EQ(sidecar.request_count(), 0u);
  EXPECT_EQ(model.request_count(), 0u);
}

TEST_F(DeskChatTest, EmptyListPassesUnchangedAndBadListsAreRefused) {
  sidecar.on("POST", "/chat", fakes::Reply::json(200, R"({"reply":"ok"})"));
  env.set("DRAVENKOL_AGENT_URL", sidecar.base_url());
  // An empty list is posted unchanged. A missing list, an object in place of the list, and a
  // message without content are each refused before any request, so the sidecar count stays at
  // one.
  EXPECT_EQ(call("agent_chat", R"({"messages":[]})"), ok(R"("ok")"));
  EXPECT_EQ(sidecar.requests()[0].body, R"({"messages":[]})");
  for (const char* bad : {R"({})", R"({"messages":{}})", R"({"messages":[{"role":"user"}]})"}) {
    EXPECT_FALSE(call("agent_chat", bad).ok) << bad;
  }
  EXPECT_EQ(sidecar.request_count(), 1u);
}

}  // namespace
}  // namespace dk
