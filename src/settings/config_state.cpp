/*
 * Holds the settings in a ConfigState kept in the context's slot, with every read and write under
 * its mutex. Getters put a held value ahead of an environment variable, and that ahead of a
 * built-in default; the three data-key getters share key_getter, which trims and drops blanks. The
 * language-model address goes one step further and asks llm_probe on the blocking pool when
 * nothing is held or set. Setters that take addresses keep only texts that is_http_address
 * accepts, and set-up fills empty key slots from the stored record.
 */
#include "settings/config_state.hpp"

#include <fmt/format.h>

#include <mutex>

#include "settings/address_rule.hpp"
#include "settings/llm_probe.hpp"
#include "core/text.hpp"
#include "runtime/blocking.hpp"

namespace dk {
namespace {

struct ConfigValues {
  std::optional<std::string> llm_url;
  std::optional<std::string> llm_model;
  std::optional<std::string> llm_key;
  std::optional<std::string> databento_key;
  std::optional<std::string> polygon_key;
  std::optional<std::string> kronos_url;
  bool ai_enabled = true;
};

// The context's settings: the values behind the settings lock.
struct ConfigState {
  std::mutex mutex;
  ConfigValues values;
};

std::optional<std::string>& slot_of(ConfigValues& state, DataKey which) {
  switch (which) {
    case DataKey::Polygon: return state.polygon_key;
    case DataKey::Databento: return state.databento_key;
    case DataKey::Llm: return state.llm_key;
  }
  // Reached only for a value outside the three enumerators, which then uses the LLM slot.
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

std::optional<std::string> key_getter(Context& ctx, DataKey which) {
  ConfigState& st = ctx.slot<ConfigState>();
  std::optional<std::string> chosen;
  {
    std::lock_guard lock(st.mutex);
    // The slot is copied and the lock dropped before the environment is read. A held value stops
    // the fallback even when it trims to nothing: a slot holding "  " gives nullopt even though
    // the variable is set.
    chosen = slot_of(st.values, which);
  }
  if (!chosen) chosen = ctx.env_text(env_name_of(which));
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

bool config_ai_enabled(Context& ctx) {
  ConfigState& st = ctx.slot<ConfigState>();
  std::lock_guard lock(st.mutex);
  return st.values.ai_enabled;
}

std::string config_kronos_url(Context& ctx) {
  ConfigState& st = ctx.slot<ConfigState>();
  std::lock_guard lock(st.mutex);
  if (st.values.kronos_url) return *st.values.kronos_url;
  if (auto env = ctx.env_text("DRAVENKOL_KRONOS_URL")) return *env;
  return std::string(kDefaultKronosUrl);
}

std::string config_backtest_url(Context& ctx) {
  if (auto env = ctx.env_text("DRAVENKOL_BACKTEST_URL")) return *env;
  return std::string(kDefaultBacktestUrl);
}

std::optional<std::string> config_polygon_key(Context& ctx) { return key_getter(ctx, DataKey::Polygon); }
std::optional<std::string> config_databento_key(Context& ctx) { return key_getter(ctx, DataKey::Databento); }
std::optional<std::string> config_llm_key(Context& ctx) { return key_getter(ctx, DataKey::Llm); }

Task<std::string> config_llm_url(Context& ctx) {
  ConfigState& st = ctx.slot<ConfigState>();
  {
    std::lock_guard lock(st.mutex);
    if (st.values.llm_url) co_return *st.values.llm_url;
  }
  if (auto env = ctx.env_text("DRAVENKOL_LLM_URL")) co_return *env;
  // The lambda captures ctx by reference, so the context must outlive the probe.
  const LlmProbeAnswer answer = co_await run_blocking([&ctx] { return llm_probe(ctx); });
  co_return llm_address(answer.found ? answer.port : 8767);
}

std::string config_llm_model(Context& ctx) {
  ConfigState& st = ctx.slot<ConfigState>();
  std::lock_guard lock(st.mutex);
  if (st.values.llm_model) return *st.values.llm_model;
  if (auto env = ctx.env_text("DRAVENKOL_LLM_MODEL")) return *env;
  return std::string(kDefaultLlmModel);
}

void config_set_llm(Context& ctx, std::string_view url, std::string_view model) {
  ConfigState& st = ctx.slot<ConfigState>();
  const bool take_url = is_http_address(url);
  std::lock_guard lock(st.mutex);
  if (take_url) st.values.llm_url = std::string(url);
  if (!model.empty()) st.values.llm_model = std::string(model);
}

void config_set_kronos_url(Context& ctx, std::string_view url) {
  ConfigState& st = ctx.slot<ConfigState>();
  const bool take_url = is_http_address(url);
  std::lock_guard lock(st.mutex);
  if (take_url) st.values.kronos_url = std::string(url);
}

void config_set_ai_enabled(Context& ctx, bool enabled) {
  ConfigState& st = ctx.slot<ConfigState>();
  std::lock_guard lock(st.mutex);
  st.values.ai_enabled = enabled;
}

void config_set_key_slot(Context& ctx, DataKey which, std::optional<std::string> value) {
  ConfigState& st = ctx.slot<ConfigState>();
  std::lock_guard lock(st.mutex);
  slot_of(st.values, which) = std::move(value);
}

std::array<bool, 3> config_data_keys_present(Context& ctx) {
  ConfigState& st = ctx.slot<ConfigState>();
  std::array<bool, 3> present{};
  std::lock_guard lock(st.mutex);
  // The fixed order gives each answer its index. Unlike key_getter, an empty held text falls back
  // to the environment, and nothing is trimmed, so "  " counts as present.
  const DataKey order[] = {DataKey::Polygon, DataKey::Databento, DataKey::Llm};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& held = slot_of(st.values, order[i]);
    if (held && !held->empty()) {
      present[i] = true;
    } else {
      const auto env = ctx.env_text(env_name_of(order[i]));
      present[i] = env && !env->empty();
    }
  }
  return present;
}

void config_fill_empty_key_slots(Context& ctx, const DataKeys& stored) {
  ConfigState& st = ctx.slot<ConfigState>();
  std::lock_guard lock(st.mutex);
  // Only slots that are nullopt take the stored value, and a stored nullopt leaves them empty.
  if (!st.values.polygon_key) st.values.polygon_key = stored.polygon;
  if (!st.values.databento_key) st.values.databento_key = stored.databento;
  if (!st.values.llm_key) st.values.llm_key = stored.llm;
}

}  // namespace dk
