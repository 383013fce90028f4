#include "settings/config_state.hpp"

#include <fmt/format.h>

#include <mutex>

#include "settings/address_rule.hpp"
#include "settings/environment.hpp"
#include "settings/llm_probe.hpp"
#include "core/text.hpp"

namespace dk {
namespace {

struct ConfigState {
  std::optional<std::string> llm_url;
  std::optional<std::string> llm_model;
  std::optional<std::string> llm_key;
  std::optional<std::string> databento_key;
  std::optional<std::string> polygon_key;
  std::optional<std::string> kronos_url;
  bool ai_enabled = true;
};

std::mutex g_mutex;  // the settings lock
ConfigState g_state;

std::optional<std::string>& slot_of(ConfigState& state, DataKey which) {
  switch (which) {
    case DataKey::Polygon: return state.polygon_key;
    case DataKey::Databento: return state.databento_key;
    case DataKey::Llm: return state.llm_key;
  }
  return state.llm_key;
}

const char* env_name_of(DataKey which) {
  switch (which) {
    case DataKey::Polygon: return "POLYGON_API_KEY";
    case DataKey::Databento: return "DATABENTO_API_KEY";
    case DataKey::Llm: return "DRAVENKOL_LLM_KEY";
  }
  return "";
}

std::optional<std::string> key_getter(DataKey which) {
  std::optional<std::string> chosen;
  {
    std::lock_guard lock(g_mutex);
    chosen = slot_of(g_state, which);
    if (!chosen) chosen = env_text(env_name_of(which));
  }
  if (!chosen) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*chosen);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string llm_address(std::uint16_t port) { return fmt::format("http://localhost:{}/v1/chat/completions", port); }

}  // namespace

std::string_view data_key_word(DataKey which) {
  switch (which) {
    case DataKey::Polygon: return "polygon";
    case DataKey::Databento: return "databento";
    case DataKey::Llm: return "llm";
  }
  return "";
}

std::optional<std::string>& data_key_field(DataKeys& keys, DataKey which) {
  switch (which) {
    case DataKey::Polygon: return keys.polygon;
    case DataKey::Databento: return keys.databento;
    case DataKey::Llm: return keys.llm;
  }
  return keys.llm;
}

bool config_ai_enabled() {
  std::lock_guard lock(g_mutex);
  return g_state.ai_enabled;
}

std::string config_kronos_url() {
  std::lock_guard lock(g_mutex);
  if (g_state.kronos_url) return *g_state.kronos_url;
  if (auto env = env_text("DRAVENKOL_KRONOS_URL")) return *env;
  return std::string(kDefaultKronosUrl);
}

std::string config_backtest_url() {
  if (auto env = env_text("DRAVENKOL_BACKTEST_URL")) return *env;
  return std::string(kDefaultBacktestUrl);
}

std::optional<std::string> config_polygon_key() { return key_getter(DataKey::Polygon); }
std::optional<std::string> config_databento_key() { return key_getter(DataKey::Databento); }
std::optional<std::string> config_llm_key() { return key_getter(DataKey::Llm); }

std::string config_llm_url() {
  {
    std::lock_guard lock(g_mutex);
    if (g_state.llm_url) return *g_state.llm_url;
  }
  if (auto env = env_text("DRAVENKOL_LLM_URL")) return *env;
  const LlmProbeAnswer answer = llm_probe();
  return llm_address(answer.found ? answer.port : 8767);
}

std::string config_llm_model() {
  std::lock_guard lock(g_mutex);
  if (g_state.llm_model) return *g_state.llm_model;
  if (auto env = env_text("DRAVENKOL_LLM_MODEL")) return *env;
  return std::string(kDefaultLlmModel);
}

void config_set_llm(std::string_view url, std::string_view model) {
  const bool take_url = is_http_address(url);
  std::lock_guard lock(g_mutex);
  if (take_url) g_state.llm_url = std::string(url);
  if (!model.empty()) g_state.llm_model = std::string(model);
}

void config_set_kronos_url(std::string_view url) {
  const bool take_url = is_http_address(url);
  std::lock_guard lock(g_mutex);
  if (take_url) g_state.kronos_url = std::string(url);
}

void config_set_ai_enabled(bool enabled) {
  std::lock_guard lock(g_mutex);
  g_state.ai_enabled = enabled;
}

void config_set_key_slot(DataKey which, std::optional<std::string> value) {
  std::lock_guard lock(g_mutex);
  slot_of(g_state, which) = std::move(value);
}

std::array<bool, 3> config_data_keys_present() {
  std::array<bool, 3> present{};
  std::lock_guard lock(g_mutex);
  const DataKey order[] = {DataKey::Polygon, DataKey::Databento, DataKey::Llm};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& held = slot_of(g_state, order[i]);
    if (held && !held->empty()) {
      present[i] = true;
    } else {
      const auto env = env_text(env_name_of(order[i]));
      present[i] = env && !env->empty();
    }
  }
  return present;
}

void config_fill_empty_key_slots(const DataKeys& stored) {
  std::lock_guard lock(g_mutex);
  if (!g_state.polygon_key) g_state.polygon_key = stored.polygon;
  if (!g_state.databento_key) g_state.databento_key = stored.databento;
  if (!g_state.llm_key) g_state.llm_key = stored.llm;
}

void config_reset() {
  std::lock_guard lock(g_mutex);
  g_state = ConfigState{};
}

}  // namespace dk
