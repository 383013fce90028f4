#pragma once
// The option chain of one underlying for the options page: expirations with their strikes' call and put symbols
// and streamer symbols, in the broker's order; asked afresh at every call.
#include <string>

#include "core/context.hpp"
#include "core/result.hpp"
#include "records/tastytrade.hpp"
#include "runtime/task.hpp"

namespace dk {

// The underlying is trimmed and upper-cased (tasty_normalise_underlying) and goes into the path as one encoded
// segment. Fails with "no option chain for {}" for an empty or dot-segment underlying (nothing sent) and for a
// reply without a usable expiration; else with the request's text.
Task<Result<OptionChain>> tasty_option_chain(Context& ctx, std::string underlying);

}  // namespace dk
