// The six journal and series commands: each calls its store operation with the page's arguments.
#include "store/commands.hpp"
#include "store/store.hpp"

namespace dk {

void register_store_commands(CommandRouter& router, Context& ctx) {
  // The lambdas hold only this pointer, so ctx has to stay alive for as long as the registered
  // commands can be called.
  Context* c = &ctx;
  router.add(command("journal_all", [c] { return store_journal_all(*c); }));
  // Each value is read by the name given to its arg, in the order of the lambda's parameters. The
  // page's "tradeKey" and "edited" reach store_journal_set as trade_key and edited.
  router.add(command(
      "journal_set",
      [c](const std::string& trade_key, const std::string& note, const std::vector<std::string>& tags,
          std::int64_t edited) { return store_journal_set(*c, trade_key, note, tags, edited); },
      arg<std::string>("tradeKey"), arg<std::string>("note"), arg<std::vector<std::string>>("tags"),
      arg<std::int64_t>("edited")));
  router.add(command(
      "journal_import", [c](const std::vector<JournalRow>& rows) { return store_journal_import(*c, rows); },
      arg<std::vector<JournalRow>>("rows")));
  router.add(command(
      "series_append",
      [c](const std::string& series, const std::string& symbol, std::int64_t t_ms, const std::string& data) {
        return store_series_append(*c, series, symbol, t_ms, data);
      },
      arg<std::string>("series"), arg<std::string>("symbol"), arg<std::int64_t>("tMs"), arg<std::string>("data")));
  // When "limit" is absent, store_series_range receives std::nullopt. The range bounds come from
  // "fromMs" and "toMs".
  router.add(command(
      "series_range",
      [c](const std::string& series, const std::string& symbol, std::int64_t from, std::int64_t to,
          std::optional<std::int64_t> limit) { return store_series_range(*c, series, symbol, from, to, limit); },
      arg<std::string>("series"), arg<std::string>("symbol"), arg<std::int64_t>("fromMs"), arg<std::int64_t>("toMs"),
      arg<std::optional<std::int64_t>>("limit")));
  router.add(command(
      "series_prune",
      [c](const std::string& series, std::int64_t before) { return store_series_prune(*c, series, before); },
      arg<std::string>("series"), arg<std::int64_t>("beforeMs")));
}

// The step is named "store" and carries the message shown when store_open fails. store_open is
// given the app's AppData folder.
SetupStep store_setup_step(Context& ctx) {
  return {"store", "could not open the store, journal falls back to local storage",
          [c = &ctx](AppHandle& app) { return store_open(*c, app.folder(Folder::AppData)); }};
}

}  // namespace dk
