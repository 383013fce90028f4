#pragma once
// The connected Kraken Futures account as the page shows it: the margin summary, the open positions (also read by
// order entry to close one) and the open orders. One signed GET each, fetched afresh at every call.
#include <vector>

#include "core/context.hpp"
#include "core/result.hpp"
#include "records/broker.hpp"
#include "records/credentials.hpp"
#include "runtime/task.hpp"

namespace dk {

Task<Result<KrakenAccount>> kraken_account(Context& ctx);
// The open positions in reply order; qty is negative for a short one.
Task<Result<std::vector<KrakenPosition>>> kraken_read_open_positions(Context& ctx);
// The same signed with the caller's copy of the credentials.
Task<Result<std::vector<KrakenPosition>>> kraken_read_open_positions(Context& ctx, KrakenStore creds);
Task<Result<std::vector<KrakenPosition>>> kraken_positions(Context& ctx);
Task<Result<std::vector<BrokerOrder>>> kraken_orders(Context& ctx);

}  // namespace dk
