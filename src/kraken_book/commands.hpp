#pragma once
// The page's Kraken book commands (start and stop the live book of a charted market, its recorded history) and
// the set-up step that starts the background book recorders.
#include <string>

#include "core/context.hpp"
#include "framework/app_handle.hpp"
#include "framework/router.hpp"
#include "framework/setup_step.hpp"
#include "records/json_text.hpp"

namespace dk {

void register_kraken_book_commands(CommandRouter& router, Context& ctx);
SetupStep kraken_book_setup_step(Context& ctx);

void kraken_start_book(Context& ctx, AppHandle& app, const std::string& product);
void kraken_stop_book(Context& ctx);
// The JSON list of the market's recorded columns (`BookColumn`), written straight from its book files; "[]" when
// the application-data folder cannot be had.
json::JsonText kraken_book_history(Context& ctx, AppHandle& app, const std::string& product);

// Ends every book task of this context (streams and spot sessions) and waits for them; for tests and tools.
void kraken_book_shutdown(Context& ctx);

}  // namespace dk
