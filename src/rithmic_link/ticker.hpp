#pragma once
// The ticker session: quotes, trades and the order-by-order book of one contract streamed to the page, with
// reconnects until it is stopped or the contract cannot be found.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/result.hpp"
#include "records/credentials.hpp"
#include "rithmic_link/dispatch.hpp"
#include "runtime/notify.hpp"
#include "runtime/task.hpp"

namespace dk {

class AppHandle;

// The wait before the next attempt after an ordinary failure: back to the first delay after a long attempt, else
// doubled up to the cap.
std::chrono::milliseconds rithmic_next_retry_delay(std::chrono::milliseconds current, std::chrono::milliseconds first,
                                                   std::chrono::milliseconds cap, bool long_attempt);

Task<void> rithmic_ticker_session(Context& ctx, RithmicEmit emit, RithmicCreds creds, std::string symbol,
                                  std::shared_ptr<Notify> stop);

// The command body: reads the stored log-in, stops the running ticker and starts a new one; returns at once.
Result<void> rithmic_start_ticker(Context& ctx, RithmicEmit emit, std::string symbol);

}  // namespace dk
