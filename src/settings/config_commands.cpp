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
Result<void> store_key(Context& ctx, DataKey which, const std::string& key) {
  const std::string trimmed(trim_white_space(key));
  if (trimmed.empty()) return {};
  config_set_key_slot(ctx, which, trimmed);
  auto stored = read_stored_data_keys(ctx);
  if (!stored) {
    log::warn("config", "the stored keys could not be read, so the {} key is kept for this run only: {}",
              data_key_word(which), stored.error());
    return {};
  }
  data_key_field(*stored, which) = trimmed;
  config_save_data_keys(ctx, *stored);
  return {};
}

Result<void> clear_data_key(Context& ctx, const std::string& which) {
  auto stored = read_stored_data_keys(ctx);
  std::optional<DataKey> key;
  for (DataKey k : {DataKey::Polygon, DataKey::Databento, DataKey::Llm}) {
    if (which == data_key_word(k)) key = k;
  }
  if (!key) return {};
  config_set_key_slot(ctx, *key, std::nullopt);
  if (stored) {
    data_key_field(*stored, *key).reset();
    config_save_data_keys(ctx, *stored);
  } else {
    log::warn("config", "the stored keys could not be read, so the {} key stays stored: {}", which, stored.error());
  }
  log::info("config", "cleared the {} key", which);
  return {};
}

json::Value data_keys_present(Context& ctx) {
  const auto present = config_data_keys_present(ctx);
  return json::Value(json::Value::Array{present[0], present[1], present[2]});
}

}  // namespace

SetupStep data_keys_setup_step(Context& ctx) {
  return {"config", "could not load the stored keys", [c = &ctx](AppHandle&) -> Result<void> {
            config_fill_empty_key_slots(*c, config_load_data_keys(*c));
            return {};
          }};
}

void register_config_commands(CommandRouter& router, Context& ctx) {
  Context* c = &ctx;
  router.add(command(
      "set_llm_config",
      [c](const std::string& url, const std::string& model) -> Result<void> {
        config_set_llm(*c, url, model);
        return {};
      },
      arg<std::string>("url"), arg<std::string>("model")));
  router.add(command(
      "set_llm_key", [c](const std::string& key) { return store_key(*c, DataKey::Llm, key); }, arg<std::string>("key")));
  router.add(command(
      "set_databento_key", [c](const std::string& key) { return store_key(*c, DataKey::Databento, key); },
      arg<std::string>("key")));
  router.add(command(
      "set_polygon_key", [c](const std::string& key) { return store_key(*c, DataKey::Polygon, key); },
      arg<std::string>("key")));
  router.add(command(
      "clear_data_key", [c](const std::string& which) { return clear_data_key(*c, which); }, arg<std::string>("which")));
  router.add(command("data_keys_present", [c] { return data_keys_present(*c); }));
  router.add(command(
      "set_ai_enabled",
      [c](bool enabled) -> Result<void> {
        config_set_ai_enabled(*c, enabled);
        return {};
      },
      arg<bool>("enabled")));
  router.add(command(
      "set_kronos_url",
      [c](const std::string& url) -> Result<void> {
        config_set_kronos_url(*c, url);
        return {};
      },
      arg<std::string>("url")));
}

}  // namespace dk
