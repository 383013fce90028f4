/*
 * Stores a pasted key pair, asking first when it is a live one, and tears down the connection on
 * disconnect.
 */
#include "alpaca/creds_commands.hpp"

#include <utility>

#include "alpaca/creds.hpp"
#include "alpaca/options.hpp"
#include "brokers/confirm_dialog.hpp"
#include "runtime/blocking.hpp"

namespace dk {

Task<Result<void>> set_alpaca_creds(Context& ctx, AppHandle& app, std::string key, std::string secret, bool paper) {
  // Declining the live prompt also returns success, with nothing stored.
  if (!paper && !co_await confirm_dialog(app, "Confirm live account",
                                         "Connect a LIVE Alpaca account? Orders placed on it use real money.")) {
    co_return Result<void>{};
  }
  // Storing may block on the credential store, so it runs off the runtime's threads.
  co_await run_blocking([&] { alpaca_store_keys(ctx, std::move(key), std::move(secret), paper); });
  co_return Result<void>{};
}

void alpaca_disconnect(Context& ctx, AppHandle& app) {
  // The stream is stopped before the pairs are forgotten.
  alpaca_options(ctx).stop_stream();
  alpaca_clear_creds(ctx);
  app.emit("alpaca-stream", "\"down\"");
}

}  // namespace dk
