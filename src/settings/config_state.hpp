#pragma once
// The settings held in memory (data keys, model and service addresses, the AI switch) and their getters: a value
// held in memory wins over its environment variable (read through the context's lookup at each call), which wins
// over the built-in default. The state is the context's; callable from any thread.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "records/credentials.hpp"
#include "runtime/task.hpp"

namespace dk {

inline constexpr std::string_view kDefaultKronosUrl = "http://localhost:8766";
inline constexpr std::string_view kDefaultBacktestUrl = "http://localhost:8768";
inline constexpr std::string_view kDefaultLlmModel = "hermes3";

enum class DataKey { Polygon, Databento, Llm };

// "polygon", "databento", "llm": the word of the page and the field of DataKeys.
std::string_view data_key_word(DataKey which);
std::optional<std::string>& data_key_field(DataKeys& keys, DataKey which);

bool config_ai_enabled(Context& ctx);
std::string config_kronos_url(Context& ctx);
std::string config_backtest_url(Context& ctx);
// Trimmed; absent when nothing is left.
std::optional<std::string> config_polygon_key(Context& ctx);
std::optional<std::string> config_databento_key(Context& ctx);
std::optional<std::string> config_llm_key(Context& ctx);
// The held address, else DRAVENKOL_LLM_URL, else the local server the probe finds (probed on the blocking pool),
// else the default port.
Task<std::string> config_llm_url(Context& ctx);
std::string config_llm_model(Context& ctx);

// An http(s) url replaces the held address (kept as typed); a non-empty model replaces the model name.
void config_set_llm(Context& ctx, std::string_view url, std::string_view model);
void config_set_kronos_url(Context& ctx, std::string_view url);
void config_set_ai_enabled(Context& ctx, bool enabled);

void config_set_key_slot(Context& ctx, DataKey which, std::optional<std::string> value);
// [Polygon, Databento, language model]: a held text or an environment value of non-zero length, untrimmed.
std::array<bool, 3> config_data_keys_present(Context& ctx);
// Set-up: each empty key slot takes the stored value; a slot already holding a value keeps it.
void config_fill_empty_key_slots(Context& ctx, const DataKeys& stored);


}  // namespace dk
