#pragma once
// Shared by the model-service tests: a context of their own (an environment table, a probe that finds no local
// server, short limits), its commands, the chat endpoint's reply shapes and the golden files.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "ai/ai_options.hpp"
#include "ai/commands.hpp"
#include "core/context.hpp"
#include "fakes/http_server.hpp"
#include "framework/router.hpp"
#include "records/json_value.hpp"
#include "settings/config_state.hpp"
#include "settings/llm_probe.hpp"
#include "support/answer.hpp"
#include "support/loopback.hpp"
#include "support/temp_dir.hpp"
#include "support/test_env.hpp"

namespace dk::test {

inline constexpr std::string_view kModel = "qwen2.5:7b";
inline constexpr std::string_view kKey = "sk-test-0123456789abcdef";

// A chat-completion reply whose first choice says `content`.
inline fakes::Reply chat_reply(std::string_view content, int status = 200) {
  json::Value message = json::Value::object({{"content", std::string(content)}, {"role", "assistant"}});
  json::Value choice = json::Value::object({{"index", 0}, {"message", std::move(message)}});
  return fakes::Reply::json(status, json::Value::object({{"choices", json::Value::Array{std::move(choice)}}}).dump());
}

inline std::string golden(std::string_view name) {
  return read_file(std::string(DK_AI_TEST_DATA) + "/" + std::string(name));
}

struct AiFixture : ::testing::Test {
  AiFixture() {
    LlmProbeOptions probe;
    probe.ports = {closed_port()};
    set_llm_probe_options(ctx, probe);
  }

  Answer call(const std::string& name, std::string_view args = "{}",
              std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    return call_and_wait(router, name, args, nullptr, limit);
  }
  // The chat address on the fake at `host` (written as in an address) and its model name.
  void use_llm(const std::string& url) { config_set_llm(ctx, url, kModel); }
  void set_key(std::string_view key) { config_set_key_slot(ctx, DataKey::Llm, std::string(key)); }
  void change_options(const std::function<void(AiOptions&)>& change) {
    AiOptions options = ai_options(ctx);
    change(options);
    set_ai_options(ctx, std::move(options));
  }

  TestEnv env;
  Context ctx{env.lookup()};
  CommandRouter router = [this] {
    CommandRouter r;
    register_ai_commands(r, ctx);
    return r;
  }();
};

}  // namespace dk::test
