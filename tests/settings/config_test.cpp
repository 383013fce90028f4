/*
 * Checks how each setting getter picks its value: a value held in memory wins over the
 * environment, and the environment wins over the built-in default. The commands sent through
 * call() change what is held. Keys read from the environment are trimmed and dropped when blank.
 * Addresses and the model name are returned exactly as given. Each test uses the SettingsFixture's
 * context, environment and in-memory credential store.
 */
#include <gtest/gtest.h>

#include "settings/config_state.hpp"
#include "support.hpp"

namespace dk {
namespace {

using test::error;
using test::ok;
using ConfigTest = test::SettingsFixture;

// With nothing held and no variable set, each getter falls back to its default. The LLM address is
// the one value found by a probe, so it is awaited with block_on. data_keys_present answers its
// three flags in the order polygon, databento, llm.
TEST_F(ConfigTest, NothingStoredAndNoEnvironmentGivesTheDefaults) {
  EXPECT_TRUE(config_ai_enabled(ctx));
  EXPECT_EQ(config_llm_model(ctx), "hermes3");
  EXPECT_EQ(config_polygon_key(ctx), std::nullopt);
  EXPECT_EQ(config_databento_key(ctx), std::nullopt);
  EXPECT_EQ(config_llm_key(ctx), std::nullopt);
  EXPECT_EQ(config_kronos_url(ctx), "http://localhost:8766");
  EXPECT_EQ(config_backtest_url(ctx), "http://localhost:8768");
  EXPECT_EQ(block_on(config_llm_url(ctx)), "http://localhost:8767/v1/chat/completions");  // the probe found nothing
  EXPECT_EQ(call("data_keys_present"), ok("[false,false,false]"));
}

// Each row sets one variable, reads it through the matching getter and unsets it before the next
// row, so rows that share a variable do not leak into each other. Keys lose surrounding spaces,
// tabs and the Unicode spaces in the databento row. Addresses and the model come back untrimmed,
// even when they are empty or not an address.
TEST_F(ConfigTest, EnvironmentValuesAndTheirTrimming) {
  struct Case {
    const char* variable;
    std::string value;
    std::function<std::optional<std::string>()> getter;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"POLYGON_API_KEY", "  pk-123 \t", [this] { return config_polygon_key(ctx); }, "pk-123"},
      {"POLYGON_API_KEY", "   ", [this] { return config_polygon_key(ctx); }, std::nullopt},
      {"POLYGON_API_KEY", "", [this] { return config_polygon_key(ctx); }, std::nullopt},
      {"POLYGON_API_KEY", "\xff\xfe", [this] { return config_polygon_key(ctx); }, std::nullopt},  // not UTF-8: unset
      {"DATABENTO_API_KEY", "\u00a0db-key\u3000", [this] { return config_databento_key(ctx); }, "db-key"},
      {"DRAVENKOL_LLM_KEY", " sk-x ", [this] { return config_llm_key(ctx); }, "sk-x"},
      {"DRAVENKOL_KRONOS_URL", "", [this] { return std::optional(config_kronos_url(ctx)); }, ""},
      {"DRAVENKOL_KRONOS_URL", "not a url", [this] { return std::optional(config_kronos_url(ctx)); }, "not a url"},
      {"DRAVENKOL_KRONOS_URL", "\xff", [this] { return std::optional(config_kronos_url(ctx)); }, "http://localhost:8766"},
      {"DRAVENKOL_BACKTEST_URL", " http://h:1 ", [this] { return std::optional(config_backtest_url(ctx)); }, " http://h:1 "},
      {"DRAVENKOL_LLM_MODEL", "", [this] { return std::optional(config_llm_model(ctx)); }, ""},
      {"DRAVENKOL_LLM_URL", "whatever text", [this] { return std::optional(block_on(config_llm_url(ctx))); }, "whatever text"},
  };
  // The variable and its value go into the failure message, since several rows share one variable
  // and would otherwise look alike.
  for (const auto& c : cases) {
    env.set(c.variable, c.value);
    EXPECT_EQ(c.getter(), c.expected) << c.variable << "=" << c.value;
    env.unset(c.variable);
  }
}

// Presence looks at the raw value. A value of "   " counts as present although its getter trims it
// to nothing, while an empty value does not count. Setting the llm key turns on the third flag.
TEST_F(ConfigTest, PresenceCountsUntrimmedNonEmptyValues) {
  env.set("POLYGON_API_KEY", "   ");  // present, although its getter gives nothing
  env.set("DATABENTO_API_KEY", "");
  EXPECT_EQ(call("data_keys_present"), ok("[true,false,false]"));
  EXPECT_EQ(config_polygon_key(ctx), std::nullopt);
  EXPECT_EQ(call("set_llm_key", R"({"key":"sk-1"})"), ok("null"));
  EXPECT_EQ(call("data_keys_present"), ok("[true,false,true]"));
}

// A typed key beats the environment. Clearing removes only the held copy, so the getter falls back
// to the environment value rather than to nothing.
TEST_F(ConfigTest, HeldKeyWinsOverEnvironmentUntilCleared) {
  env.set("POLYGON_API_KEY", "from-env");
  EXPECT_EQ(call("set_polygon_key", R"({"key":"  typed  "})"), ok("null"));
  EXPECT_EQ(config_polygon_key(ctx), "typed");
  EXPECT_EQ(call("clear_data_key", R"({"which":"polygon"})"), ok("null"));
  EXPECT_EQ(config_polygon_key(ctx), "from-env");
}

// A held slot of spaces still counts as held. The getter trims it to nothing but does not fall
// through to the environment, and presence still reports it.
TEST_F(ConfigTest, HeldValueThatTrimsToNothingHidesTheEnvironment) {
  env.set("DATABENTO_API_KEY", "from-env");
  config_fill_empty_key_slots(ctx, DataKeys{std::nullopt, std::string("  "), std::nullopt});
  EXPECT_EQ(config_databento_key(ctx), std::nullopt);
  EXPECT_EQ(call("data_keys_present"), ok("[false,true,false]"));
}

// set_kronos_url answers null even for the values it ignores, so only the getter shows the effect.
// Empty, non-http, plain-text and host-less values leave the first address in place. An http
// address with capitals and a trailing slash is stored as typed.
TEST_F(ConfigTest, AddressRuleForTheForecastAddress) {
  EXPECT_EQ(call("set_kronos_url", R"({"url":"http://first:1"})"), ok("null"));
  for (const char* ignored : {"", "ftp://files.example.com", "not an address", "http://"}) {
    EXPECT_EQ(call("set_kronos_url", json::to_json(json::Value::object({{"url", ignored}}))), ok("null"));
    EXPECT_EQ(config_kronos_url(ctx), "http://first:1") << ignored;
  }
  EXPECT_EQ(call("set_kronos_url", R"({"url":"HTTP://Kronos.Local:8766/"})"), ok("null"));
  EXPECT_EQ(config_kronos_url(ctx), "HTTP://Kronos.Local:8766/");  // kept exactly as typed
}

// set_llm_config updates url and model independently and treats an empty or non-http url, or an
// empty model, as "leave this one unchanged".
TEST_F(ConfigTest, LlmConfigChangesOnlyWhatIsGiven) {
  EXPECT_EQ(call("set_llm_config", R"({"url":"http://gpu-box:8000/v1/chat/completions","model":"m1"})"), ok("null"));
  EXPECT_EQ(call("set_llm_config", R"({"url":"","model":"m2"})"), ok("null"));
  EXPECT_EQ(block_on(config_llm_url(ctx)), "http://gpu-box:8000/v1/chat/completions");
  EXPECT_EQ(config_llm_model(ctx), "m2");
  EXPECT_EQ(call("set_llm_config", R"({"url":"ftp://x","model":""})"), ok("null"));
  EXPECT_EQ(block_on(config_llm_url(ctx)), "http://gpu-box:8000/v1/chat/completions");
  EXPECT_EQ(config_llm_model(ctx), "m2");
  config_set_llm(ctx, "", " spaced ");  // the model name is not trimmed
  EXPECT_EQ(config_llm_model(ctx), " spaced ");
}

// The probe's clock callback counts its calls, and the count staying at zero shows that no probe
// ran. An address from the environment, even one that is not an address, and a held address are
// both returned straight away. The closed port keeps any probe that did run from finding a server.
TEST_F(ConfigTest, HeldOrEnvironmentLlmAddressIsReturnedWithoutProbing) {
  auto probes = std::make_shared<int>(0);
  LlmProbeOptions options;
  options.ports = {test::closed_port()};
  options.now = [probes] {
    ++*probes;
    return std::chrono::steady_clock::now();
  };
  set_llm_probe_options(ctx, options);
  env.set("DRAVENKOL_LLM_URL", "::not a url::");
  EXPECT_EQ(block_on(config_llm_url(ctx)), "::not a url::");
  config_set_llm(ctx, "https://held.example/v1/chat/completions", "");
  EXPECT_EQ(block_on(config_llm_url(ctx)), "https://held.example/v1/chat/completions");
  EXPECT_EQ(*probes, 0);
}

// The switch accepts only a JSON boolean. The string "false" is refused and leaves the previous
// true in place.
TEST_F(ConfigTest, AiSwitch) {
  EXPECT_EQ(call("set_ai_enabled", R"({"enabled":false})"), ok("null"));
  EXPECT_FALSE(config_ai_enabled(ctx));
  EXPECT_EQ(call("set_ai_enabled", R"({"enabled":true})"), ok("null"));
  EXPECT_TRUE(config_ai_enabled(ctx));
  EXPECT_EQ(call("set_ai_enabled", R"({"enabled":"false"})").ok, false);  // the router rejects a string
  EXPECT_TRUE(config_ai_enabled(ctx));
}

// A missing model is refused by the router with an error that names the key, and a number where
// the key string belongs is refused too. A change count of zero shows that neither command reached
// the credential store.
TEST_F(ConfigTest, MissingArgumentsAreRejectedByTheRouter) {
  EXPECT_EQ(call("set_llm_config", R"({"url":"http://x"})"),
            error("invalid args `model` for command `set_llm_config`: command set_llm_config missing required key "
                  "model"));
  EXPECT_EQ(call("set_polygon_key", R"({"key":5})").ok, false);
  EXPECT_EQ(credentials->changes(), 0u);
}

}  // namespace
}  // namespace dk
