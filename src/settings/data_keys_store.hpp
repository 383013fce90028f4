#pragma once
// The data keys kept across runs: one DataKeys record as compact JSON in the credential store entry
// ("com.dravenkol.desktop", "datakeys"). Each call waits for the store (sync commands and set-up, as before).
#include <string_view>

#include "core/context.hpp"
#include "core/result.hpp"
#include "records/credentials.hpp"

namespace dk {

inline constexpr std::string_view kDataKeysService = "com.dravenkol.desktop";
inline constexpr std::string_view kDataKeysUser = "datakeys";

// The stored record; no entry, or a text that does not read as DataKeys, give all keys absent. An error only when
// the store itself failed, so that a caller never mistakes a passing failure for "nothing stored".
Result<DataKeys> read_stored_data_keys(Context& ctx);

// The stored record, or all keys absent on any failure. Logs nothing.
DataKeys config_load_data_keys(Context& ctx);

// Writes the record; failures are ignored and not logged.
void config_save_data_keys(Context& ctx, const DataKeys& keys);

}  // namespace dk
