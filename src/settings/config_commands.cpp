// The eight settings commands. None fails: invalid addresses, blank keys and unknown key names are ignored.
#include <string>

#include "core/log.hpp"
#include "settings/commands.hpp"
#include "settings/config_state.hpp"
#include "settings/data_keys_store.hpp"
#include "core/text.hpp"

namespace dk {
namespace {

// A blank key changes nothing. Otherwise the slot takes the trimmed key and the stored record takes it too, the
// other two fields kept as read. When the store could not be read the record is left alone: writing it back
// would replace the other keys with nulls.
Result<void> store_key(DataKey which, const std::string& key) {
  const std::string trimmed(trim_white_space(key));
  if (trimmed.empty()) return {};
  config_set_key_slot(which, trimmed);
  auto stored = read_stored_data_keys();
  if (!stored) {
    log::warn("config", "the stored keys could not be read, so the {} key is kept for this run only: {}",
              data_key_word(which), stored.error());
    return {};
  }
  data_key_field(*stored, which) = trimmed;
  config_save_data_keys(*stored);
  return {};
}

Result<void> clear_data_key(const std::string& which) {
  auto stored = read_stored_data_keys();
  std::optional<DataKey> key;
  for (DataKey k : {DataKey::Polygon, DataKey::Databento, DataKey::Llm}) {
    if (which == data_key_word(k)) key = k;
  }
  if (!key) return {};
  config_set_key_slot(*key, std::nullopt);
  if (stored) {
    data_key_field(*stored, *key).reset();
    config_save_data_keys(*stored);
  } else {
    log::warn("config", "the stored keys could not be read, so the {} key stays stored: {}", which, stored.error());
  }
  log::info("config", "cleared the {} key", which);
  return {};
}

Result<void> set_llm_config(const std::string& url, const std::string& model) {
  config_set_llm(url, model);
  return {};
}

Result<void> set_kronos_url(const std::string& url) {
  config_set_kronos_url(url);
  return {};
}

Result<void> set_ai_enabled(bool enabled) {
  config_set_ai_enabled(enabled);
  return {};
}

json::Value data_keys_present() {
  const auto present = config_data_keys_present();
  return json::Value(json::Value::Array{present[0], present[1], present[2]});
}

}  // namespace

void register_config_commands(CommandRouter& router) {
  router.add(command("set_llm_config", set_llm_config, arg<std::string>("url"), arg<std::string>("model")));
  router.add(command(
      "set_llm_key", [](const std::string& key) { return store_key(DataKey::Llm, key); }, arg<std::string>("key")));
  router.add(command(
      "set_databento_key", [](const std::string& key) { return store_key(DataKey::Databento, key); },
      arg<std::string>("key")));
  router.add(command(
      "set_polygon_key", [](const std::string& key) { return store_key(DataKey::Polygon, key); },
      arg<std::string>("key")));
  router.add(command("clear_data_key", clear_data_key, arg<std::string>("which")));
  router.add(command("data_keys_present", data_keys_present));
  router.add(command("set_ai_enabled", set_ai_enabled, arg<bool>("enabled")));
  router.add(command("set_kronos_url", set_kronos_url, arg<std::string>("url")));
}

}  // namespace dk
