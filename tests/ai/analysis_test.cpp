/*
 * Drives run_analysis against a fake chat-completions server. The fixture counts requests and can
 * answer with an empty choices list at a chosen call. The tests pin each request body to a golden
 * file and check which desk each kind selects. They also check that a failing call, AI switched
 * off or malformed arguments end the command with an error, and how many requests went out by
 * then.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <memory>

#include "ai/analysis.hpp"
#include "support.hpp"

namespace dk {
namespace {

using test::error;
using test::ok;
using test::Answer;

// Holds an em dash, quotes and a newline, so the golden bodies pin how the context is escaped in
// the JSON.
constexpr std::string_view kContext = "Headlines:\n- Fed holds \u2014 \"no change\"\nPrice: 5000.25";

// The n-th answer of the chat fake, padded with blanks (the analysis keeps it trimmed).
std::string padded_reply(int n) { return fmt::format("  \n reply {} \t\n", n); }

struct AnalysisTest : test::AiFixture {
  AnalysisTest() {
    // Each request bumps calls before replying, so n is the 1-based position of this call. At
    // fail_at the reply has no choices, which the command reports as "empty LLM response".
    server.on("POST", "/v1/chat/completions", [this](const fakes::ReceivedRequest&) {
      const int n = ++calls;
      if (n == fail_at) return fakes::Reply::json(200, R"({"choices":[]})");
      return test::chat_reply(padded_reply(n));
    });
    use_llm(server.url("/v1/chat/completions"));
  }
  // Adds kind only when one is given, so tests can send arguments with no kind at all.
  std::string args(std::string_view contract, std::string_view context, std::optional<std::string> kind) const {
    json::Value::Object members = {{"contract", std::string(contract)}, {"context", std::string(context)}};
    if (kind) members.emplace_back("kind", *kind);
    return json::Value::object(std::move(members)).dump();
  }

  fakes::HttpServer server;
  std::atomic<int> calls{0};
  int fail_at = 0;
};

// The futures desk makes eight requests in a fixed order. Each body must match its numbered golden
// file, with a JSON content type and no User-Agent header.
TEST_F(AnalysisTest, FuturesDeskEightCallsPinnedByteForByte) {
  const Answer answer = call("run_analysis", args("ES", kContext, std::nullopt));
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, test::golden("analysis_futures_result.json"));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(requests[i].body, test::golden(fmt::format("analysis_futures_{}.json", i + 1))) << "call " << i + 1;
    EXPECT_EQ(requests[i].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[i].header("User-Agent"), std::nullopt);
  }
}

TEST_F(AnalysisTest, EachOtherDeskFirstCall) {
  for (const char* kind : {"fx", "crypto", "equity"}) {
    // The log of requests accumulates across kinds, so the count taken before each call is the
    // index of that kind's first request.
    const std::size_t before = server.request_count();
    ASSERT_TRUE(call("run_analysis", args("EUR/USD", "c", kind)).ok) << kind;
    EXPECT_EQ(server.requests()[before].body, test::golden(fmt::format("analysis_{}_1.json", kind))) << kind;
  }
}

TEST(AnalysisDesks, KindChoosesTheDeskExactly) {
  // Only the exact lower-case "fx", "crypto" and "equity" change the label. Upper-case "FX", an
  // empty kind, "stock" and no kind all give "Contract".
  const std::pair<std::optional<std::string>, std::string_view> cases[] = {
      {std::nullopt, "Contract"}, {"", "Contract"},     {"futures", "Contract"}, {"stock", "Contract"},
      {"FX", "Contract"},         {"fx", "Pair"},       {"crypto", "Market"},    {"equity", "Symbol"},
  };
  for (const auto& [kind, label] : cases) EXPECT_EQ(analysis_desk_for_kind(kind).label, label) << kind.value_or("-");
}

TEST(AnalysisMessages, AnalystMessageAndReportsText) {
  EXPECT_EQ(analysis_analyst_message("Contract", "ES", "c"),
            "Contract: ES\n\nDesk context:\nc\n\nGive your read.\n\nKeep it to 3-4 sentences.");
  const auto sections = agents_format_sections({{"Fundamentals Analyst", "a"}, {"Sentiment Analyst", "b"}});
  ASSERT_EQ(sections.size(), 2u);
  EXPECT_EQ(sections[0], "[Fundamentals Analyst]\na");
  EXPECT_EQ(sections[1], "[Sentiment Analyst]\nb");
}

TEST_F(AnalysisTest, ContractKeptAsGivenAndEmptyTextsAccepted) {
  // The spaces around the contract survive into both the result and the prompt. An empty context
  // leaves a blank line between "Desk context:" and the instruction.
  const Answer answer = call("run_analysis", args(" ES ", "", "futures"));
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_TRUE(answer.text.starts_with(R"({"contract":" ES ","analysts":[{"role":"Fundamentals Analyst","text":"reply 1"})"))
      << answer.text;
  const auto first = json::Value::parse(server.requests()[0].body).value();
  EXPECT_EQ(first.find("messages")->as_array()[1].find("content")->as_string(),
            "Contract:  ES \n\nDesk context:\n\n\nGive your read.\n\nKeep it to 3-4 sentences.");
}

TEST_F(AnalysisTest, FailureAtTheSixthCallEndsWithItsTextAndNoPartialResult) {
  // The sixth reply is empty, so the command ends with that error after exactly six requests and
  // returns none of the five earlier replies.
  fail_at = 6;
  EXPECT_EQ(call("run_analysis", args("ES", "c", std::nullopt)), error("empty LLM response"));
  EXPECT_EQ(server.request_count(), 6u);
}

TEST_F(AnalysisTest, TransportFailureTextIsTheCommandsError) {
  // A closed port makes the connection error text the command's answer.
  use_llm(fmt::format("http://127.0.0.1:{}/v1/chat/completions", test::closed_port()));
  const Answer answer = call("run_analysis", args("ES", "c", std::nullopt));
  EXPECT_FALSE(answer.ok);
  EXPECT_TRUE(answer.text.starts_with("could not connect: connection refused for url (http://127.0.0.1:")) << answer.text;
}

TEST_F(AnalysisTest, AiOffSendsNothing) {
  config_set_ai_enabled(ctx, false);
  EXPECT_EQ(call("run_analysis", args("ES", "c", std::nullopt)), error("Local AI is off"));
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(AnalysisTest, MalformedArgumentsSendNothing) {
  // The bad arguments are a missing contract, a missing context, a numeric contract and a numeric
  // kind. Each is refused with an "invalid args `" text before any request is sent.
  for (const char* bad : {R"({"context":"c"})", R"({"contract":"ES"})", R"({"contract":1,"context":"c"})",
                          R"({"contract":"ES","context":"c","kind":5})"}) {
    const Answer answer = call("run_analysis", bad);
    EXPECT_FALSE(answer.ok) << bad;
    EXPECT_TRUE(answer.text.starts_with("invalid args `")) << answer.text;
  }
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace dk
