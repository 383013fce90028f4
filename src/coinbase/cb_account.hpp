#pragma once
// cb_account: the USD cash and the non-zero coin holdings of every page of the account list.
#include "core/context.hpp"
#include "core/result.hpp"
#include "records/broker.hpp"
#include "runtime/task.hpp"

namespace dk {

Task<Result<CoinbaseAccount>> cb_account(Context& ctx);

}  // namespace dk
