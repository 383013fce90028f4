/*
 * Reads and writes the one DataKeys record kept as JSON in the credential store entry.
 */
#include "settings/data_keys_store.hpp"

#include "platform/credential_store.hpp"

namespace dk {

Result<DataKeys> read_stored_data_keys(Context& ctx) {
  auto text = credential_store(ctx)->read(kDataKeysService, kDataKeysUser);
  if (!text) return fail(std::move(text).error());
  // No entry and a text that fails to parse both give all keys absent; only a store failure is an
  // error.
  if (!*text) return DataKeys{};
  auto keys = json::read_json<DataKeys>(**text);
  if (!keys) return DataKeys{};
  return std::move(*keys);
}

DataKeys config_load_data_keys(Context& ctx) {
  auto keys = read_stored_data_keys(ctx);
  return keys ? std::move(*keys) : DataKeys{};
}

void config_save_data_keys(Context& ctx, const DataKeys& keys) {
  (void)credential_store(ctx)->write(kDataKeysService, kDataKeysUser, json::to_json(keys));
}

}  // namespace dk
