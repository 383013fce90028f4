#include <gtest/gtest.h>

#include "settings/config_state.hpp"
#include "support.hpp"

namespace dk {
namespace {

using test::error;
using test::ok;
using ConfigTest = test::SettingsFixture;

TEST_F(ConfigTest, NothingStoredAndNoEnvironmentGivesTheDefaults) {
  EXPECT_TRUE(config_ai_enabled());
  EXPECT_EQ(config_llm_model(), "hermes3");
  EXPECT_EQ(config_polygon_key(), std::nullopt);
  EXPECT_EQ(config_databento_key(), std::nullopt);
  EXPECT_EQ(config_llm_key(), std::nullopt);
  EXPECT_EQ(config_kronos_url(), "http://localhost:8766");
  EXPECT_EQ(config_backtest_url(), "http://localhost:8768");
  EXPECT_EQ(config_llm_url(), "http://localhost:8767/v1/chat/completions");  // the probe found nothing
  EXPECT_EQ(call("data_keys_present"), ok("[false,false,false]"));
}

TEST_F(ConfigTest, EnvironmentValuesAndTheirTrimming) {
  struct Case {
    const char* variable;
    std::string value;
    std::function<std::optional<std::string>()> getter;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"POLYGON_API_KEY", "  pk-123 \t", config_polygon_key, "pk-123"},
      {"POLYGON_API_KEY", "   ", config_polygon_key, std::nullopt},
      {"POLYGON_API_KEY", "", config_polygon_key, std::nullopt},
      {"POLYGON_API_KEY", "\xff\xfe", config_polygon_key, std::nullopt},  // not UTF-8: unset
      {"DATABENTO_API_KEY", "\u00a0db-key\u3000", config_databento_key, "db-key"},
      {"DRAVENKOL_LLM_KEY", " sk-x ", config_llm_key, "sk-x"},
      {"DRAVENKOL_KRONOS_URL", "", [] { return std::optional(config_kronos_url()); }, ""},
      {"DRAVENKOL_KRONOS_URL", "not a url", [] { return std::optional(config_kronos_url()); }, "not a url"},
      {"DRAVENKOL_KRONOS_URL", "\xff", [] { return std::optional(config_kronos_url()); }, "http://localhost:8766"},
      {"DRAVENKOL_BACKTEST_URL", " http://h:1 ", [] { return std::optional(config_backtest_url()); }, " http://h:1 "},
      {"DRAVENKOL_LLM_MODEL", "", [] { return std::optional(config_llm_model()); }, ""},
      {"DRAVENKOL_LLM_URL", "whatever text", [] { return std::optional(config_llm_url()); }, "whatever text"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv env;
    env.set(c.variable, c.value);
    EXPECT_EQ(c.getter(), c.expected) << c.variable << "=" << c.value;
  }
}

TEST_F(ConfigTest, PresenceCountsUntrimmedNonEmptyValues) {
  env.set("POLYGON_API_KEY", "   ");  // present, although its getter gives nothing
  env.set("DATABENTO_API_KEY", "");
  EXPECT_EQ(call("data_keys_present"), ok("[true,false,false]"));
  EXPECT_EQ(config_polygon_key(), std::nullopt);
  EXPECT_EQ(call("set_llm_key", R"({"key":"sk-1"})"), ok("null"));
  EXPECT_EQ(call("data_keys_present"), ok("[true,false,true]"));
}

TEST_F(ConfigTest, HeldKeyWinsOverEnvironmentUntilCleared) {
  env.set("POLYGON_API_KEY", "from-env");
  EXPECT_EQ(call("set_polygon_key", R"({"key":"  typed  "})"), ok("null"));
  EXPECT_EQ(config_polygon_key(), "typed");
  EXPECT_EQ(call("clear_data_key", R"({"which":"polygon"})"), ok("null"));
  EXPECT_EQ(config_polygon_key(), "from-env");
}

TEST_F(ConfigTest, HeldValueThatTrimsToNothingHidesTheEnvironment) {
  env.set("DATABENTO_API_KEY", "from-env");
  config_fill_empty_key_slots(DataKeys{std::nullopt, std::string("  "), std::nullopt});
  EXPECT_EQ(config_databento_key(), std::nullopt);
  EXPECT_EQ(call("data_keys_present"), ok("[false,true,false]"));
}

TEST_F(ConfigTest, AddressRuleForTheForecastAddress) {
  EXPECT_EQ(call("set_kronos_url", R"({"url":"http://first:1"})"), ok("null"));
  for (const char* ignored : {"", "ftp://files.example.com", "not an address", "http://"}) {
    EXPECT_EQ(call("set_kronos_url", json::to_json(json::Value::object({{"url", ignored}}))), ok("null"));
    EXPECT_EQ(config_kronos_url(), "http://first:1") << ignored;
  }
  EXPECT_EQ(call("set_kronos_url", R"({"url":"HTTP://Kronos.Local:8766/"})"), ok("null"));
  EXPECT_EQ(config_kronos_url(), "HTTP://Kronos.Local:8766/");  // kept exactly as typed
}

TEST_F(ConfigTest, LlmConfigChangesOnlyWhatIsGiven) {
  EXPECT_EQ(call("set_llm_config", R"({"url":"http://gpu-box:8000/v1/chat/completions","model":"m1"})"), ok("null"));
  EXPECT_EQ(call("set_llm_config", R"({"url":"","model":"m2"})"), ok("null"));
  EXPECT_EQ(config_llm_url(), "http://gpu-box:8000/v1/chat/completions");
  EXPECT_EQ(config_llm_model(), "m2");
  EXPECT_EQ(call("set_llm_config", R"({"url":"ftp://x","model":""})"), ok("null"));
  EXPECT_EQ(config_llm_url(), "http://gpu-box:8000/v1/chat/completions");
  EXPECT_EQ(config_llm_model(), "m2");
  config_set_llm("", " spaced ");  // the model name is not trimmed
  EXPECT_EQ(config_llm_model(), " spaced ");
}

TEST_F(ConfigTest, HeldOrEnvironmentLlmAddressIsReturnedWithoutProbing) {
  auto probes = std::make_shared<int>(0);
  LlmProbeOptions options;
  options.ports = {test::closed_port()};
  options.now = [probes] {
    ++*probes;
    return std::chrono::steady_clock::now();
  };
  set_llm_probe_options(options);
  env.set("DRAVENKOL_LLM_URL", "::not a url::");
  EXPECT_EQ(config_llm_url(), "::not a url::");
  config_set_llm("https://held.example/v1/chat/completions", "");
  EXPECT_EQ(config_llm_url(), "https://held.example/v1/chat/completions");
  EXPECT_EQ(*probes, 0);
}

TEST_F(ConfigTest, AiSwitch) {
  EXPECT_EQ(call("set_ai_enabled", R"({"enabled":false})"), ok("null"));
  EXPECT_FALSE(config_ai_enabled());
  EXPECT_EQ(call("set_ai_enabled", R"({"enabled":true})"), ok("null"));
  EXPECT_TRUE(config_ai_enabled());
  EXPECT_EQ(call("set_ai_enabled", R"({"enabled":"false"})").ok, false);  // the router rejects a string
  EXPECT_TRUE(config_ai_enabled());
}

TEST_F(ConfigTest, MissingArgumentsAreRejectedByTheRouter) {
  EXPECT_EQ(call("set_llm_config", R"({"url":"http://x"})"),
            error("invalid args `model` for command `set_llm_config`: command set_llm_config missing required key "
                  "model"));
  EXPECT_EQ(call("set_polygon_key", R"({"key":5})").ok, false);
  EXPECT_EQ(credentials->changes(), 0u);
}

}  // namespace
}  // namespace dk
