#pragma once
// Alpaca's two key pairs (paper and live) and the trading mode: kept in the credential store as one Store record,
// with a process-wide copy filled on the first read. Every Alpaca call takes its own copy at its start.
#include <string>

#include "core/context.hpp"
#include "core/result.hpp"
#include "records/broker.hpp"
#include "records/credentials.hpp"
#include "runtime/task.hpp"

namespace dk {

inline constexpr std::string_view kAlpacaCredService = "com.dravenkol.desktop";
inline constexpr std::string_view kAlpacaCredUser = "alpaca";

// A copy of the record; the empty record when nothing is stored or the entry cannot be read (then retried at the
// next call, with its warning). May block on the credential store at the first call: tasks call it through
// run_blocking.
AlpacaStore alpaca_load_creds(Context& ctx);
// The same from a task, off the runtime's threads.
Task<AlpacaStore> alpaca_load_creds_async(Context& ctx);
// Writes the record (a failure is only logged) and makes it the cached one whatever the store said.
void alpaca_save_creds(Context& ctx, AlpacaStore record);
// Deletes the entry (failures ignored) and caches the empty record.
void alpaca_clear_creds(Context& ctx);

// Puts the pair into the paper or the live slot and switches the mode to that account. A change reads the store
// again while the cache holds nothing saved: an entry of an older shape is replaced; a store that cannot be read
// (locked, unreachable) is never overwritten, and the change then lives in the cache for this run, with a
// warning, until a later change finds the store readable and saves both over what it holds.
void alpaca_store_keys(Context& ctx, std::string key, std::string secret, bool paper);
// "No paper keys stored." / "No live keys stored." when that slot is empty; otherwise saves the mode (also when
// it is unchanged), under the same rules.
Result<void> alpaca_set_paper_mode(Context& ctx, bool paper);

// A paper or a live pair is held, whatever the mode.
bool alpaca_is_connected(Context& ctx);
AlpacaStatus alpaca_read_status(Context& ctx);

}  // namespace dk
